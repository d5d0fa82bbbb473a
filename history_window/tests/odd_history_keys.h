// SPDX-License-Identifier: MIT
#pragma once
// Keys that are no clean run URL_1 ... URL_n: gaps, names that only look like
// the browser's, other types, other case. One table, run through the window's
// rules on each platform's real store (the user.reg store on Linux, advapi32
// under Wine): the list must be the run the browser reads, a delete must move
// and delete values of that run only, every other value must stay byte for
// byte, and the next start must list what the window shows.
#include "headless_view.h"
#include "history_rules.h"
#include "store_contract.h"
#include "url_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::testing::oddKeys {

using contract::Bytes;
using contract::KeyState;
using contract::Stored;
using Strings = std::vector<std::string>;

// A text as the browser writes it: its characters and a NUL.
inline Stored text(std::string name, std::string_view chars)
{
    Bytes data(chars.begin(), chars.end());
    data.push_back(0);
    return {std::move(name), REG_SZ, std::move(data)};
}

inline Stored number(std::string name, std::uint32_t n)
{
    return {std::move(name),
            REG_DWORD,
            {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)}};
}

inline Stored expandable(std::string name, std::string_view chars)
{
    Stored value = text(std::move(name), chars);
    value.type = REG_EXPAND_SZ;
    return value;
}

struct OddKey
{
    const char *name;
    std::vector<Stored> before;
    Strings listed; // at start
    int deleted;    // the list position deleted; -1: the button with nothing selected
    Strings listedAfter;
    std::vector<Stored> after; // the key afterwards, in any order
};

inline void PrintTo(const OddKey &c, std::ostream *out)
{
    *out << c.name;
}

inline const Stored path = expandable("Path", "%USERPROFILE%\\bin");
inline const Stored setting = {"Setting", REG_BINARY, {0x01, 0x00, 0xff, 0x41, 0x00, 0x42}};

inline const std::vector<OddKey> cases = {
    {"Gap",
     {text("URL_1", "a"), text("URL_2", "b"), text("URL_4", "d")},
     {"a", "b"},
     0,
     {"b"},
     {text("URL_1", "b"), text("URL_4", "d")}},
    {"UrlZero",
     {text("URL_0", "z"), text("URL_1", "a"), text("URL_2", "b")},
     {"a", "b"},
     0,
     {"b"},
     {text("URL_0", "z"), text("URL_1", "b")}},
    {"LeadingZero",
     {text("URL_01", "x01"), text("URL_1", "a"), text("URL_2", "b")},
     {"a", "b"},
     0,
     {"b"},
     {text("URL_01", "x01"), text("URL_1", "b")}},
    // The browser reads URL_1 and stops at the number; URL_3 is past the run.
    {"OtherNamesAndTypes",
     {path, setting, text("URL_1", "a"), number("URL_2", 42), text("URL_3", "042"),
      text("URL_4", "d")},
     {"a"},
     0,
     {},
     {path, setting, number("URL_2", 42), text("URL_3", "042"), text("URL_4", "d")}},
    {"OtherTypeInsideTheRun",
     {text("URL_1", "a"), text("URL_2", "b"), text("URL_3", "c"), expandable("URL_4", "d"),
      text("URL_5", "e")},
     {"a", "b", "c"},
     1,
     {"a", "c"},
     {text("URL_1", "a"), text("URL_2", "c"), expandable("URL_4", "d"), text("URL_5", "e")}},
    {"LastBeforeABinary",
     {text("URL_1", "a"), text("URL_2", "b"), {"URL_3", REG_BINARY, {0x63, 0x00}}},
     {"a", "b"},
     1,
     {"a"},
     {text("URL_1", "a"), {"URL_3", REG_BINARY, {0x63, 0x00}}}},
    // An empty text is an entry, with or without its NUL; moved, it is
    // written as the program writes every text.
    {"EmptyTexts",
     {text("URL_1", "a"), text("URL_2", ""), {"URL_3", REG_SZ, {}}, text("URL_4", "d")},
     {"a", "", "", "d"},
     0,
     {"", "", "d"},
     {text("URL_1", ""), text("URL_2", ""), text("URL_3", "d")}},
    // A value keeps its name's case when it is written over.
    {"NamesInOtherCase",
     {text("URL_1", "a"), text("url_2", "b"), text("Url_3", "c"), text("uRL_4", "d")},
     {"a", "b", "c", "d"},
     0,
     {"b", "c", "d"},
     {text("URL_1", "b"), text("url_2", "c"), text("Url_3", "d")}},
    {"NamesThatOnlyLookLikeTheRun",
     {text("URL_+1", "p"), text("URL_1 ", "s"), text("URL_", "u"), text("URL_1b", "x"),
      text("xURL_1", "y"), text("URL_99999999999", "n"), text("URL_1", "a"), text("URL_2", "b")},
     {"a", "b"},
     1,
     {"a"},
     {text("URL_+1", "p"), text("URL_1 ", "s"), text("URL_", "u"), text("URL_1b", "x"),
      text("xURL_1", "y"), text("URL_99999999999", "n"), text("URL_1", "a")}},
    // No run at all: the button with nothing selected writes nothing, not
    // the value one past the (empty) list either.
    {"NoRunAndNothingSelected",
     {number("URL_1", 7), text("URL_2", "b")},
     {},
     -1,
     {},
     {number("URL_1", 7), text("URL_2", "b")}},
    {"NothingSelectedBeforeANumber",
     {text("URL_1", "a"), number("URL_2", 7)},
     {"a"},
     -1,
     {"a"},
     {text("URL_1", "a"), number("URL_2", 7)}},
};

inline HistoryRules::Timing noWaits()
{
    using std::chrono::milliseconds;
    return {milliseconds(0), milliseconds(1), std::chrono::hours(1)};
}

// Writes `c.before` into the history key of `store` (which holds no such key
// yet), lists and deletes by the rules, and checks the list, the key as
// `reopen` reads it, and what a new start there lists.
inline void check(const OddKey &c, RegistryStore &store,
                  const std::function<std::unique_ptr<RegistryStore>()> &reopen)
{
    const std::string keyPath(urlHistory::keyPath);
    KeyHandle key = 0;
    ASSERT_EQ(store.RegCreateKeyA(urlHistory::root, keyPath.c_str(), &key), status::success);
    for (const Stored &value : c.before)
        ASSERT_EQ(store.RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                                       static_cast<std::uint32_t>(value.data.size())),
                  status::success)
            << value.name;
    ASSERT_EQ(store.RegFlushKey(key), status::success);
    ASSERT_EQ(store.RegCloseKey(key), status::success);

    HeadlessView view;
    HistoryRules rules(store, view, noWaits());
    ASSERT_TRUE(rules.Form_Load());
    EXPECT_EQ(view.entries, c.listed) << "listed at start";
    view.selected = c.deleted;
    rules.cmdPainike_Click(0);
    EXPECT_EQ(view.entries, c.listedAfter) << "listed after the delete";
    ASSERT_EQ(view.warnings.size(), 1u) << view.warnings.back().text;

    const std::unique_ptr<RegistryStore> fresh = reopen();
    EXPECT_EQ(contract::keyState(*fresh, keyPath), (KeyState{true, c.after}));
    HeadlessView next;
    HistoryRules nextStart(*fresh, next, noWaits());
    ASSERT_TRUE(nextStart.Form_Load());
    EXPECT_EQ(next.entries, view.entries) << "the next start lists otherwise";
}

} // namespace vexlo::testing::oddKeys
