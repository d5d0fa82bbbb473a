// SPDX-License-Identifier: MIT
// What the advapi32 store keeps beyond Windows' own functions, on Windows'
// (or Wine's) own registry: the changes Windows refuses, so that the window
// can tell the user, the units of work of a delete, and the texts of every
// script kept whole on Windows NT, whatever the code page.
#include "mdl_quorl.h"
#include "scratch_store.h"
#include "win32_testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::testing {
namespace {

namespace mdl = mdlQuorl;

class Advapi32StoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch = makeScratchStore();
        write(path(), {"a", "b", "c"});
    }
    // The scratch key goes with the store; a key nobody may write must be
    // made writable first.
    void TearDown() override { makeReadOnly(path(), false); }

    RegistryStore &store() { return scratch->store(); }
    const std::string &path() const { return scratch->path(); }

    // URL_1 ... URL_n through a store of its own, as the browser writes them.
    void write(const std::string &key, const std::vector<std::string> &texts)
    {
        const auto other = scratch->reopen();
        for (std::size_t i = 0; i < texts.size(); ++i)
            mdl::SetValue(*other, HKEY_CURRENT_USER, key, "URL_" + std::to_string(i + 1), REG_SZ,
                          texts[i]);
    }
    // "NAME=TEXT" of each value, as another run of the program lists them.
    std::vector<std::string> read(const std::string &key)
    {
        const auto other = scratch->reopen();
        std::vector<std::string> values;
        for (std::int32_t i = 0;; ++i) {
            const mdl::EnumResult value = mdl::EnumValue(*other, HKEY_CURRENT_USER, key, i);
            if (value.data == mdl::notFound)
                return values;
            values.push_back(value.name + "=" + value.data);
        }
    }
    // What the user is told of a refused change: its status with the
    // system's own words for it, on this key.
    void expectRefused(const StoreTrouble &trouble, const std::string &key,
                       std::int32_t refused = status::accessDenied)
    {
        EXPECT_EQ(trouble.kind, StoreTrouble::Kind::writeFailed);
        EXPECT_EQ(trouble.status, refused);
        EXPECT_EQ(trouble.error, 0) << "no C library error beside the status";
        EXPECT_EQ(trouble.path, "HKEY_CURRENT_USER\\" + key);
        // The rules put it in a sentence of their own.
        if (underWine() && refused == status::accessDenied) {
            EXPECT_EQ(trouble.detail, "P\u00e4\u00e4sy estetty") << "Wine's Finnish text for 5";
        }
        EXPECT_FALSE(trouble.detail.empty());
        EXPECT_EQ(trouble.detail.find_last_of(".\r\n"), std::string::npos) << trouble.detail;
    }

    std::unique_ptr<ScratchStore> scratch;
};

struct ChangeCase
{
    const char *name;
    bool readOnly;
    std::function<void(RegistryStore &, const std::string &path)> change;
    std::int32_t refused;           // the status kept, 0 for none
    std::vector<std::string> after; // the key afterwards
    std::string where = {};         // the refused key below the scratch key
};

void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.name;
}

class Changes : public Advapi32StoreTest, public ::testing::WithParamInterface<ChangeCase>
{};

TEST_P(Changes, ARefusedChangeIsKeptUntilDiscarded)
{
    const ChangeCase &c = GetParam();
    if (c.readOnly) {
        ASSERT_TRUE(makeReadOnly(path()));
    }
    c.change(store(), path());

    const StoreTrouble trouble = store().unsaved();
    if (c.refused) {
        expectRefused(trouble, path() + c.where, c.refused);
        EXPECT_EQ(store().unsaved().status, trouble.status) << "asking forgets nothing";
        store().discardUnsaved();
    }
    EXPECT_FALSE(store().unsaved());
    EXPECT_EQ(read(path()), c.after);
}

const std::vector<std::string> abc = {"URL_1=a", "URL_2=b", "URL_3=c"};
const std::string tooLong = "\\" + std::string(257, 'k');

void setUrl2(RegistryStore &s, const std::string &p)
{
    mdl::SetValue(s, HKEY_CURRENT_USER, p, "URL_2", REG_SZ, std::string("x"));
}

void deleteUrl3(RegistryStore &s, const std::string &p)
{
    mdl::DeleteValue(s, HKEY_CURRENT_USER, p, "URL_3");
}

void setInAKeyTooLong(RegistryStore &s, const std::string &p)
{
    mdl::SetValue(s, HKEY_CURRENT_USER, p + tooLong, "URL_1", REG_SZ, std::string("x"));
}

void deleteUrl9(RegistryStore &s, const std::string &p)
{
    mdl::DeleteValue(s, HKEY_CURRENT_USER, p, "URL_9");
}

void deleteInAMissingKey(RegistryStore &s, const std::string &p)
{
    mdl::DeleteValue(s, HKEY_CURRENT_USER, p + "\\Missing", "URL_1");
}

INSTANTIATE_TEST_SUITE_P(
    OnTheKey, Changes,
    ::testing::Values(
        ChangeCase{"SetOnAKeyNobodyMayWrite", true, setUrl2, status::accessDenied, abc},
        ChangeCase{"DeleteOnAKeyNobodyMayWrite", true, deleteUrl3, status::accessDenied, abc},
        // The create is refused, not the write on the empty handle after it.
        ChangeCase{"SetInAKeyWhosePathIsTooLong", false, setInAKeyTooLong, status::moreData, abc,
                   tooLong},
        ChangeCase{"SetOnAWritableKey", false, setUrl2, 0, {"URL_1=a", "URL_2=x", "URL_3=c"}},
        // What is not there is as good as deleted.
        ChangeCase{"DeleteOfAMissingValue", false, deleteUrl9, 0, abc},
        ChangeCase{"DeleteInAMissingKey", false, deleteInAMissingKey, 0, abc}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// A renumbering refused half-way would lose the address it did not move if it
// went on; the unit makes no change after the first refused one, even when
// the key could be written again by then.
TEST_F(Advapi32StoreTest, AUnitMakesNoChangeAfterARefusedOne)
{
    int asked = 0;
    ASSERT_TRUE(store().beginUnit([&] {
        ++asked;
        return true;
    }));
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(makeReadOnly(path()));
    mdl::SetValue(store(), HKEY_CURRENT_USER, path(), "URL_1", REG_SZ, std::string("b"));
    ASSERT_TRUE(makeReadOnly(path(), false));
    mdl::SetValue(store(), HKEY_CURRENT_USER, path(), "URL_2", REG_SZ, std::string("c"));
    mdl::DeleteValue(store(), HKEY_CURRENT_USER, path(), "URL_3");
    int writes = 0;
    const StoreTrouble trouble = store().endUnit([&] { ++writes; });

    expectRefused(trouble, path());
    EXPECT_EQ(writes, 0) << "a flush after the refused change";
    EXPECT_EQ(read(path()), abc);
    EXPECT_EQ(asked, 1);

    // Outside a unit each change is made on its own again.
    store().discardUnsaved();
    mdl::DeleteValue(store(), HKEY_CURRENT_USER, path(), "URL_3");
    EXPECT_FALSE(store().unsaved());
    EXPECT_EQ(read(path()), (std::vector<std::string>{"URL_1=a", "URL_2=b"}));
}

TEST_F(Advapi32StoreTest, AUnitFlushesItsKeyOnceAtItsEnd)
{
    ASSERT_TRUE(store().beginUnit([] { return true; }));
    mdl::SetValue(store(), HKEY_CURRENT_USER, path(), "URL_1", REG_SZ, std::string("b"));
    mdl::SetValue(store(), HKEY_CURRENT_USER, path(), "URL_2", REG_SZ, std::string("c"));
    mdl::DeleteValue(store(), HKEY_CURRENT_USER, path(), "URL_3");
    int writes = 0;
    EXPECT_FALSE(store().endUnit([&] { ++writes; }));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(read(path()), (std::vector<std::string>{"URL_1=b", "URL_2=c"}));
}

TEST_F(Advapi32StoreTest, AUnitWhoseBasisFailsIsNotBegun)
{
    EXPECT_FALSE(store().beginUnit([] { return false; }));
    // No unit: a refused change does not stop the next.
    ASSERT_TRUE(makeReadOnly(path()));
    mdl::SetValue(store(), HKEY_CURRENT_USER, path(), "URL_1", REG_SZ, std::string("x"));
    ASSERT_TRUE(makeReadOnly(path(), false));
    mdl::SetValue(store(), HKEY_CURRENT_USER, path(), "URL_2", REG_SZ, std::string("y"));
    expectRefused(store().unsaved(), path());
    EXPECT_EQ(read(path()), (std::vector<std::string>{"URL_1=a", "URL_2=y", "URL_3=c"}));
}

// Data over what the store keeps a copy of is read from Windows when it is
// asked for, whole.
TEST_F(Advapi32StoreTest, AValueLargerThanTheCopyIsReadWhole)
{
    const std::string large = "http://large.example/" + std::string(1500000, 'x');
    write(path(), {"a", large});
    const std::vector<std::string> values = read(path());
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].size(), large.size() + 6);
    EXPECT_TRUE(values[1] == "URL_2=" + large) << "the large value differs";
    EXPECT_EQ(values[2], "URL_3=c");
}

// UTF-16LE bytes of a text and its NUL, as the registry keeps a REG_SZ.
std::string utf16z(std::u16string_view text)
{
    std::string bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xff));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

// A delete of the first entry as the window's rules make it, one unit: the
// basis lists the key through the store, every later text moves one number
// lower, the last number goes.
StoreTrouble deleteFirst(RegistryStore &store, const std::string &path)
{
    std::vector<std::string> texts;
    const bool begun = store.beginUnit([&] {
        for (std::int32_t i = 0;; ++i) {
            const mdl::EnumResult value = mdl::EnumValue(store, HKEY_CURRENT_USER, path, i);
            if (value.data == mdl::notFound)
                return true;
            texts.push_back(value.data);
        }
    });
    EXPECT_TRUE(begun);
    for (std::size_t i = 1; i < texts.size(); ++i)
        mdl::SetValue(store, HKEY_CURRENT_USER, path, "URL_" + std::to_string(i), REG_SZ, texts[i]);
    mdl::DeleteValue(store, HKEY_CURRENT_USER, path, "URL_" + std::to_string(texts.size()));
    return store.endUnit({});
}

// Addresses that no one ANSI code page holds, and a surrogate without its
// pair, which only UTF-16 does: on Windows NT the store reads them as UTF-8
// and a delete moves them byte for byte, whatever the code page of the
// process.
TEST_F(Advapi32StoreTest, TextsOfEveryScriptAreReadAsUtf8AndMoveByteForByte)
{
    const std::vector<std::u16string> texts = {
        u"http://first.example/", u"http://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/",
        u"http://\u4f8b\u3048.jp/\u30d1\u30b9", u"http://x.example/\U0001F600",
        u"http://lone.example/\xd800x"};
    const std::vector<std::string> utf8 = {
        "URL_1=http://first.example/",
        "URL_2=http://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84/",
        "URL_3=http://\xe4\xbe\x8b\xe3\x81\x88.jp/\xe3\x83\x91\xe3\x82\xb9",
        "URL_4=http://x.example/\xf0\x9f\x98\x80", "URL_5=http://lone.example/\xed\xa0\x80x"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(setWide(path(), u"URL_" + std::u16string(1, u'1' + char16_t(i)), REG_SZ,
                            utf16z(texts[i])));
    EXPECT_EQ(read(path()), utf8);

    EXPECT_FALSE(deleteFirst(store(), path()));
    for (std::size_t i = 1; i < texts.size(); ++i)
        EXPECT_EQ(wideBytes(path(), u"URL_" + std::u16string(1, u'0' + char16_t(i))),
                  utf16z(texts[i]))
            << "URL_" << i;
    EXPECT_EQ(wideBytes(path(), u"URL_5"), std::nullopt);
}

// String data of an odd number of bytes has no UTF-8 form: its last byte
// would be lost. A delete that read it writes nothing, and says which value.
TEST_F(Advapi32StoreTest, AUnitThatReadATextWithNoExactFormWritesNothing)
{
    ASSERT_TRUE(setWide(path(), u"URL_3", REG_SZ, std::string("c\0d", 3)));
    const auto before = [&] {
        std::vector<std::optional<std::string>> values;
        for (const char16_t *name : {u"URL_1", u"URL_2", u"URL_3"})
            values.push_back(wideBytes(path(), name));
        return values;
    };
    const auto was = before();

    const StoreTrouble trouble = deleteFirst(store(), path());
    EXPECT_EQ(trouble.kind, StoreTrouble::Kind::notExact);
    EXPECT_EQ(trouble.detail, "URL_3");
    EXPECT_EQ(trouble.path, "HKEY_CURRENT_USER\\" + path());
    EXPECT_EQ(before(), was) << "a value was written";

    // Told and forgotten, the next unit that does not read it is made.
    store().discardUnsaved();
    ASSERT_TRUE(setWide(path(), u"URL_3", REG_SZ, utf16z(u"c")));
    EXPECT_FALSE(deleteFirst(store(), path()));
    EXPECT_EQ(read(path()), (std::vector<std::string>{"URL_1=b", "URL_2=c"}));
}

} // namespace
} // namespace vexlo::testing
