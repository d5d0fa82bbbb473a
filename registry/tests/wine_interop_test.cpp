// SPDX-License-Identifier: MIT
// Wine and the user.reg store on one prefix: what Wine wrote enumerates in the
// browser's order through our store, and what our store wrote Wine reads back,
// with every other key as it was. Needs wine; the test command installs it.
#include "crash_states.h"
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"
#include "wineserver_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using mdlQuorl::DeleteValue;
using mdlQuorl::EnumValue;
using mdlQuorl::SetValue;

const fs::path workDir = VEXLO_WINE_WORK_DIR;
const std::string historyKey = "HKCU\\" + std::string(urlHistory::keyPath);

// The browser's history as Wine's reg.exe writes it: letters beyond ASCII
// (all of them in the ANSI and OEM code pages of a Western locale), double
// quotes and backslashes, which both the command line and the file escape.
const std::vector<std::string> addresses = {
    "http://www.example1.com/",
    "http://www.esimerkki.fi/päivä.html",
    "http://www.example3.com/search?q=\"quoted\"",
    "file:///C:\\Netscape\\Navigator\\bookmark.htm",
    "http://www.exämple.se/åäö/",
    "http://café.example.com/menu",
    "http://www.example7.com/a\\\"b\\\\c",
    "http://www.example8.com/Ärrä/Öljy/Åbo",
    "http://www.example9.com/",
    "http://www.example10.com/x?y=1&z=2",
    "http://www.example11.com/trailing\\",
    "http://www.example12.com/naïve résumé",
};

std::string address(int entryNumber)
{
    return addresses.at(static_cast<std::size_t>(entryNumber - 1));
}

using testing::failure;
using testing::onPath;
using testing::ownTmpdir;
using testing::readFile;
using testing::runWine;
using testing::stopWineserver;
using Output = testing::WineRun;

// A prefix made by wineboot, with the browser's history written by Wine's
// reg.exe, made once per build tree (wineboot takes a while) under a lock,
// since ctest runs the tests side by side. Remade when wine or the history
// changes. Empty when Wine could not make it; `why` says what failed.
fs::path basePrefix(std::string &why)
{
    const fs::path base = workDir / "wine-base-prefix";
    const Output version = runWine(base, {"wine", "--version"});
    if (version.exitCode != 0 || version.text.empty()) {
        why = failure({"wine", "--version"}, version);
        return {};
    }
    std::string stamp = version.text;
    for (const std::string &a : addresses)
        stamp += a + '\n';
    const int lock = open((workDir / "wine-base-prefix.lock").c_str(), O_RDWR | O_CREAT, 0644);
    flock(lock, LOCK_EX);
    if (readFile(base / "vexlo-stamp") != stamp) {
        const fs::path fresh = workDir / "wine-base-prefix.new";
        fs::remove_all(fresh);
        fs::remove_all(base);
        std::vector<std::vector<std::string>> steps = {{"wine", "wineboot", "-i"}};
        for (int n = 1; n <= static_cast<int>(addresses.size()); ++n)
            steps.push_back({"wine", "reg", "add", historyKey, "/v", urlHistory::valueName(n), "/t",
                             "REG_SZ", "/d", address(n), "/f"});
        for (const std::vector<std::string> &step : steps) {
            const Output output = runWine(fresh, step);
            if (output.exitCode != 0) {
                why = failure(step, output);
                break;
            }
        }
        stopWineserver(fresh);
        if (why.empty() && !fs::exists(fresh / "user.reg"))
            why = "wineboot ended well but left no user.reg in " + fresh.string();
        if (why.empty()) {
            std::ofstream(fresh / "vexlo-stamp") << stamp;
            fs::rename(fresh, base);
        }
    }
    close(lock);
    return why.empty() ? base : fs::path();
}

// user.reg cut into its header and one piece per key section.
std::vector<std::string> sections(const std::string &text)
{
    std::vector<std::string> pieces(1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[')
            pieces.emplace_back();
        pieces.back() += line + '\n';
    }
    return pieces;
}

bool isHistorySection(const std::string &section, std::string_view key)
{
    return section.rfind(std::string(key), 0) == 0;
}

std::vector<std::string> withoutHistory(std::vector<std::string> pieces, std::string_view key)
{
    std::erase_if(pieces, [&](const std::string &s) { return isHistorySection(s, key); });
    return pieces;
}

std::string utf8FromUtf16le(const std::string &bytes)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (!units.empty() && units[0] == 0xfeff)
        units.erase(0, 1);
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size())
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// A text of Wine's console code page (its OEM code page, which follows the
// locale), as UTF-8. Empty when iconv does not know the code page.
std::optional<std::string> utf8FromCodePage(const std::string &text, const std::string &codePage)
{
    const iconv_t converter = iconv_open("UTF-8", ("CP" + codePage).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(text.size() * 4, '\0');
    char *in = const_cast<char *>(text.data());
    std::size_t inLeft = text.size();
    char *outAt = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(converter, &in, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// A text as `wine reg export` writes it between double quotes.
std::string exportEscaped(const std::string &text)
{
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '"')
            out += '\\';
        out += ch;
    }
    return out;
}

class WineInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test command installs wine; without it this test fails rather
        // than pass over what only Wine can check.
        if (!onPath("wine") || !onPath("wineserver"))
            FAIL() << "wine is not installed (apt-get install wine wine64), so what the store "
                      "wrote cannot be read back through Wine";
        std::string why;
        const fs::path base = basePrefix(why);
        ASSERT_TRUE(why.empty()) << "Wine cannot start, so the interop tests cannot run. " << why;

        std::string pattern = (workDir / "wine-prefix-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        prefix = pattern;
        // drive_c is hundreds of MB of DLLs that nothing here writes: link
        // them. The files at the top, user.reg among them, are copied, but
        // for the name of the base's server folder.
        for (const fs::directory_entry &entry : fs::directory_iterator(base)) {
            const fs::path target = prefix / entry.path().filename();
            if (entry.path().filename() == "wineserver")
                continue;
            if (entry.is_directory() && !entry.is_symlink())
                fs::copy(entry.path(), target,
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                             fs::copy_options::create_hard_links);
            else
                fs::copy(entry.path(), target, fs::copy_options::copy_symlinks);
        }
    }

    void TearDown() override
    {
        if (prefix.empty())
            return;
        stopWineserver(prefix);
        fs::remove_all(prefix); // removes the dosdevices links, not what they point to
    }

    std::string userReg() { return readFile(prefix / "user.reg"); }

    // Runs a Wine program that must succeed, and gives what it printed.
    std::string wine(const std::vector<std::string> &args)
    {
        const Output output = runWine(prefix, args);
        EXPECT_EQ(output.exitCode, 0) << failure(args, output);
        return output.text;
    }

    // `wine reg export` of a key, as UTF-8.
    std::string wineExport(const std::string &key)
    {
        const fs::path file = prefix / "export.reg";
        fs::remove(file);
        wine({"wine", "reg", "export", key, file.string(), "/y"});
        return utf8FromUtf16le(readFile(file));
    }

    // The REG_SZ values of a key as `wine reg query` lists them, as UTF-8:
    // name -> "type data".
    std::map<std::string, std::string> wineQuery(const std::string &key)
    {
        // reg.exe prints to a pipe in the OEM code page.
        const std::string codePageQuery =
            wine({"wine", "reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage",
                  "/v", "OEMCP"});
        const std::size_t at = codePageQuery.find("REG_SZ    ");
        std::string codePage = at == std::string::npos ? "" : codePageQuery.substr(at + 10);
        while (!codePage.empty() && !std::isdigit(static_cast<unsigned char>(codePage.back())))
            codePage.pop_back();
        EXPECT_FALSE(codePage.empty()) << codePageQuery;

        std::map<std::string, std::string> values;
        std::istringstream lines(wine({"wine", "reg", "query", key}));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("    ", 0) != 0)
                continue;
            const std::optional<std::string> utf8 = utf8FromCodePage(line, codePage);
            EXPECT_TRUE(utf8) << "not in code page " << codePage << ": " << line;
            line = utf8.value_or(line);
            // "    NAME    TYPE    DATA"
            const std::size_t typeAt = line.find("    ", 4);
            EXPECT_NE(typeAt, std::string::npos) << line;
            if (typeAt == std::string::npos)
                continue;
            const std::string name = line.substr(4, typeAt - 4);
            const std::size_t dataAt = line.find("    ", typeAt + 4);
            values[name] = line.substr(typeAt + 4, dataAt - typeAt - 4) + " " +
                           (dataAt == std::string::npos ? "" : line.substr(dataAt + 4));
        }
        return values;
    }

    fs::path prefix;
};

const std::string historySection = "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History]";
const std::string exportHistorySection =
    "[HKEY_CURRENT_USER\\" + std::string(urlHistory::keyPath) + "]";

// Our store keeps texts as UTF-8 and the file as UTF-16, so what Wine's
// reg.exe took from its UTF-8 command line comes back letter for letter.
// (Through advapi32's A functions the same letters would come in the ANSI
// code page instead, one byte each: that is the Windows build's business.)
TEST_F(WineInterop, WineWrittenHistoryEnumeratesInNumericOrder)
{
    const std::string text = userReg();
    ASSERT_LT(text.find("\"URL_10\"="), text.find("\"URL_2\"="))
        << "Wine is expected to write the values sorted as text";
    ASSERT_NE(text.find(R"("URL_2"="http://www.esimerkki.fi/p\xe4iv\xe4.html")"), std::string::npos)
        << "Wine is expected to have stored the letters themselves, not their UTF-8 bytes";

    UserRegStore store(prefix);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(EnumValue(store, urlHistory::root, urlHistory::keyPath, i).data, address(i + 1))
            << "at index " << i;
    EXPECT_EQ(EnumValue(store, urlHistory::root, urlHistory::keyPath, 12).data, mdlQuorl::notFound);
}

// The program's delete of one list position: every later address one number
// lower, then the highest value deleted.
TEST_F(WineInterop, DeleteAndRenumberReadsBackThroughWine)
{
    constexpr std::size_t deleted = 3; // list position, the value URL_4
    const std::string exportBefore = wineExport("HKCU");
    stopWineserver(prefix);
    const std::string fileBefore = userReg();
    std::vector<std::string> list;
    {
        UserRegStore store(prefix);
        for (int i = 0;; ++i) {
            mdlQuorl::EnumResult read = EnumValue(store, urlHistory::root, urlHistory::keyPath, i);
            if (read.data == mdlQuorl::notFound)
                break;
            list.push_back(read.data);
        }
        ASSERT_EQ(list, addresses);
        for (std::size_t p = deleted + 1; p < list.size(); ++p)
            SetValue(store, urlHistory::root, urlHistory::keyPath,
                     urlHistory::valueName(static_cast<int>(p)), REG_SZ, list[p]);
        list.erase(list.begin() + deleted);
        DeleteValue(store, urlHistory::root, urlHistory::keyPath,
                    urlHistory::valueName(static_cast<int>(list.size()) + 1));
    }

    EXPECT_EQ(withoutHistory(sections(userReg()), historySection),
              withoutHistory(sections(fileBefore), historySection))
        << "user.reg changed outside the history key";

    std::map<std::string, std::string> expectedQuery;
    std::set<std::string> expectedExport;
    for (std::size_t p = 0; p < list.size(); ++p) {
        const std::string name = urlHistory::valueName(static_cast<int>(p) + 1);
        expectedQuery[name] = "REG_SZ " + list[p];
        expectedExport.insert("\"" + name + "\"=\"" + exportEscaped(list[p]) + "\"\r");
    }
    EXPECT_EQ(wineQuery(historyKey), expectedQuery);

    const std::vector<std::string> exportAfter = sections(wineExport("HKCU"));
    std::set<std::string> exportedValues;
    for (const std::string &section : exportAfter) {
        if (!isHistorySection(section, exportHistorySection))
            continue;
        std::istringstream lines(section);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("\"", 0) == 0)
                exportedValues.insert(line);
    }
    EXPECT_EQ(exportedValues, expectedExport);
    EXPECT_EQ(withoutHistory(exportAfter, exportHistorySection),
              withoutHistory(sections(exportBefore), exportHistorySection))
        << "Wine sees a change outside the history key";
}

// Wine's reg.exe prints in the console's code page, so the exact text is
// taken from its export, which is UTF-16.
TEST_F(WineInterop, NonAsciiAddressReadsBackThroughWineUnchanged)
{
    const std::string text = "http://www.example.com/päivä?q=ä€😀";
    {
        UserRegStore store(prefix);
        SetValue(store, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(1), REG_SZ,
                 text);
    }
    const std::string exported = wineExport(historyKey);
    EXPECT_NE(exported.find("\"URL_1\"=\"" + text + "\"\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("\"URL_3\"=\"" + exportEscaped(address(3)) + "\"\r\n"),
              std::string::npos)
        << exported;

    stopWineserver(prefix);
    UserRegStore store(prefix);
    EXPECT_EQ(EnumValue(store, urlHistory::root, urlHistory::keyPath, 0).data, text);
}

// The section of user.reg whose line starts with `header`, or empty.
std::string sectionOf(const std::string &text, const std::string &header)
{
    for (const std::string &section : sections(text))
        if (isHistorySection(section, header + " "))
            return section;
    return {};
}

// The lines of a section that start a value: `"name"=` or `@=`.
std::size_t valueCount(const std::string &section)
{
    std::size_t count = 0;
    std::istringstream in(section);
    for (std::string line; std::getline(in, line);)
        count += !line.empty() && (line[0] == '"' || line[0] == '@');
    return count;
}

// Wine loads a user.reg that our store wrote and saves it again after a
// change of its own elsewhere: our key's lines come back as we wrote them,
// byte for byte (its time stamps too), since we write what Wine writes.
TEST_F(WineInterop, WineSavesOurValueLinesUnchanged)
{
    using Bytes = std::vector<unsigned char>;
    const auto text = [](std::string_view t) {
        return Bytes(t.begin(), t.end());
    };
    Bytes longBinary(80);
    for (std::size_t i = 0; i < longBinary.size(); ++i)
        longBinary[i] = static_cast<unsigned char>(i * 37);
    struct Written
    {
        std::string name;
        std::uint32_t type;
        Bytes data;
    };
    const std::vector<Written> values = {
        {"", REG_SZ, text({"default\0", 8})},
        {"URL_1", REG_SZ, text({"http://www.esimerkki.fi/päivä?q=\"x\"\\y\0", 40})},
        {"Hex digit after a letter", REG_SZ, text({"äa\0", 4})},
        {"Beyond the BMP", REG_SZ, text({"😀€\0", 8})},
        {"Controls", REG_SZ,
         text({"a\tb\x01"
               "7\x1b\x7f\0",
               8})},
        {"Name \"with\" [brackets] \\", REG_SZ, text({"x\0", 2})},
        {"No NUL", REG_SZ, text("abc")},
        {"Empty", REG_SZ, {}},
        {"Dword", REG_DWORD, {0x2a, 0, 0, 0}},
        {"Short dword", REG_DWORD, {1, 2}},
        {"Binary", REG_BINARY, longBinary},
        {"Expand", REG_EXPAND_SZ, text({"%TEMP%\\x\0", 9})},
        {"Multi", REG_MULTI_SZ, text({"a\0b\0\0", 5})},
        {"Type 11", 11, {1, 2, 3}},
    };
    const std::string keyPath = "Software\\Vexlo Test\\Key [1]";
    {
        UserRegStore store(prefix);
        KeyHandle key = 0;
        ASSERT_EQ(store.RegCreateKeyA(urlHistory::root, keyPath.c_str(), &key), status::success);
        for (const Written &v : values)
            ASSERT_EQ(store.RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(),
                                           static_cast<std::uint32_t>(v.data.size())),
                      status::success)
                << v.name;
        ASSERT_EQ(store.RegCloseKey(key), status::success);
    }
    const std::string header = "[Software\\\\Vexlo Test\\\\Key \\[1\\]]";
    const std::string ours = sectionOf(userReg(), header);
    ASSERT_EQ(valueCount(ours), values.size()) << userReg();

    wine({"wine", "reg", "add", "HKCU\\Software\\Vexlo Test\\Elsewhere", "/v", "x", "/d", "y",
          "/f"});
    runWine(prefix, {"wineserver", "-w"});
    const std::string saved = userReg();
    ASSERT_NE(saved.find("[Software\\\\Vexlo Test\\\\Elsewhere] "), std::string::npos)
        << "Wine did not save user.reg";
    EXPECT_EQ(sectionOf(saved, header), ours);
}

// Every state that a power cut during the program's delete of the first
// entry could leave, as Wine finds it next: the old history or the new one,
// as `wine reg query` lists them. A rewrite in place cut short (user.reg
// with a second name) is no registry to Wine, which then finds no history
// and leaves the file as it is; the next store puts the old file back, and
// Wine then reads the old history.
TEST_F(WineInterop, EveryStateAPowerCutLeavesReadsThroughWineAsTheOldHistoryOrTheNew)
{
    stopWineserver(prefix);
    const std::string original = userReg();
    const auto queried = [](const std::vector<std::string> &list) {
        std::map<std::string, std::string> values;
        for (std::size_t p = 0; p < list.size(); ++p)
            values[urlHistory::valueName(static_cast<int>(p + 1))] = "REG_SZ " + list[p];
        return values;
    };
    const std::map<std::string, std::string> before = queried(addresses);
    const std::map<std::string, std::string> after =
        queried(std::vector<std::string>(addresses.begin() + 1, addresses.end()));
    const fs::path scratch = prefix / "scratch";
    const fs::path otherName = prefix / "other-name";
    std::set<std::string> seen;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "renamed");
        fs::remove_all(scratch);
        fs::remove(otherName);
        fs::create_directory(scratch);
        std::ofstream(scratch / "user.reg", std::ios::binary) << original;
        if (inPlace)
            fs::create_hard_link(scratch / "user.reg", otherName);
        testing::CrashStates crash(scratch);
        {
            UserRegStore store(scratch, UserRegStore::systemClock, crash.ops());
            ASSERT_FALSE(testing::deleteEntry(store, addresses, 0));
        }
        for (const testing::FolderState &state : crash.states()) {
            const std::string &text = state.count("user.reg") ? state.at("user.reg") : "";
            if (!seen.insert(text).second)
                continue;
            const bool marked = !text.empty() && text[0] == '#';
            // The prefix as the power cut left it: user.reg, and beside it
            // what the write had named there.
            for (const auto &[name, bytes] : state)
                std::ofstream(prefix / name, std::ios::binary) << bytes;
            if (!marked) {
                const std::map<std::string, std::string> read = wineQuery(historyKey);
                stopWineserver(prefix);
                EXPECT_TRUE(read == before || read == after)
                    << "Wine reads neither history: " << read.size() << " values";
            } else {
                const Output read = runWine(prefix, {"wine", "reg", "query", historyKey});
                stopWineserver(prefix);
                EXPECT_NE(read.exitCode, 0) << "Wine took a marked file for a registry";
                EXPECT_EQ(userReg(), text) << "Wine wrote over a rewrite cut short";
                {
                    UserRegStore store(prefix);
                    EXPECT_EQ(testing::listHistory(store), addresses);
                }
                EXPECT_EQ(wineQuery(historyKey), before);
                stopWineserver(prefix);
            }
            for (const auto &[name, bytes] : state)
                if (name != "user.reg")
                    fs::remove(prefix / name);
            std::ofstream(prefix / "user.reg", std::ios::binary | std::ios::trunc) << original;
        }
    }
    fs::remove_all(scratch);
    fs::remove(otherName);
    EXPECT_GE(seen.size(), 3u) << "the old file, the new one and one cut short at the least";
}

// The browser's wineserver, started from a terminal whose TMPDIR is not
// ours, keeps the registry it loaded and writes it over user.reg as it ends.
// A delete meanwhile is refused and told, so that nothing comes back; once
// the server has gone, the delete is written and lasts through Wine's next
// save.
TEST_F(WineInterop, ADeleteBesideAServerOfAnotherTmpdirIsRefusedAndLastsOnceItIsGone)
{
    std::string pattern = (workDir / "wine-tmpdir-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path terminal = pattern;
    ASSERT_NE(ownTmpdir(), terminal);
    // What the browser does meanwhile, so that its server has something to save.
    const auto browse = [&](const char *data) {
        testing::ScopedTmpdir browser(terminal);
        wine({"wine", "reg", "add", "HKCU\\Software\\Vexlo", "/v", "Browser", "/d", data, "/f"});
    };
    {
        testing::Wineserver server(prefix, terminal);
        browse("ran");
        UserRegStore store(prefix);
        ASSERT_EQ(testing::listHistory(store), addresses);
        const std::string before = userReg();
        EXPECT_EQ(testing::deleteEntry(store, addresses, 0).kind, StoreTrouble::Kind::heldByWine);
        EXPECT_TRUE(userReg() == before) << "user.reg was written while the server held it";
        store.discardUnsaved(); // as the window does once it has told why
        server.stop();          // saving the registry it holds
    }
    ASSERT_NE(userReg().find("\"Browser\"=\"ran\""), std::string::npos)
        << "the server saved nothing as it ended, which shows nothing here";
    {
        UserRegStore store(prefix);
        EXPECT_EQ(testing::listHistory(store), addresses)
            << "the refused delete must not look done";
        EXPECT_FALSE(testing::deleteEntry(store, addresses, 0));
    }
    {
        testing::Wineserver server(prefix, terminal);
        browse("again");
    }
    ASSERT_NE(userReg().find("\"Browser\"=\"again\""), std::string::npos);
    UserRegStore store(prefix);
    EXPECT_EQ(testing::listHistory(store),
              std::vector<std::string>(addresses.begin() + 1, addresses.end()))
        << "the deleted address came back";
    fs::remove_all(terminal);
}

} // namespace
} // namespace vexlo
