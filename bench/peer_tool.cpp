// SPDX-License-Identifier: MIT
// The Vexlo side of bench/peer_regedit.sh, which times the window's delete
// against Wine's own tools doing the same; and the files that script feeds to
// regedit. Works on the prefix that Wine would use ($WINEPREFIX).
#include "generated_user_reg.h"
#include "history_calls.h"

#include "headless_view.h"
#include "history_rules.h"
#include "registry_document.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vexlo::UserRegStore;
namespace bench = vexlo::bench;
namespace winereg = vexlo::winereg;

int usage()
{
    std::fputs("usage: vexlo_peer_tool delete-first\n"
               "       vexlo_peer_tool check N [--first-deleted]\n"
               "       vexlo_peer_tool history-reg N FILE\n"
               "       vexlo_peer_tool renumbered-reg FILE\n"
               "       vexlo_peer_tool grow-reg FILE\n",
               stderr);
    return 2;
}

// regedit's .reg files of version 5 are UTF-16LE with a byte order mark.
bool writeRegFile(const std::string &path, std::string_view utf8)
{
    std::u16string units = winereg::fromUtf8(utf8);
    std::string bytes = "\xff\xfe";
    bytes.reserve(2 + units.size() * 2);
    for (const char16_t u : units) {
        bytes.push_back(char(u & 0xFF));
        bytes.push_back(char(u >> 8));
    }
    std::FILE *out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "vexlo_peer_tool: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A string between quotes as regedit reads it: it knows only these escapes.
std::string regString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string historyHeader()
{
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
           std::string(vexlo::urlHistory::keyPath) + "]\r\n";
}

std::vector<std::string> storedHistory()
{
    UserRegStore store(UserRegStore::defaultPrefix());
    return bench::listHistory(store);
}

// What the program does from its start to its end around a delete of the
// first entry, by its own rules on a window without a toolkit: the listing,
// the delete, then the end. Any box but the start-up warning is a failure.
int deleteFirst()
{
    UserRegStore store(UserRegStore::defaultPrefix());
    vexlo::HeadlessView view;
    vexlo::HistoryRules rules(store, view);
    rules.Form_Load();
    if (view.entries.empty()) {
        std::fprintf(stderr, "vexlo_peer_tool: no history in %s\n", store.file().c_str());
        return 1;
    }
    view.selected = 0;
    rules.cmdPainike_Click(0);
    // Then it ends as its Lopeta button ends it: what is outstanding written,
    // then the process on the spot, with no destructors, as the window's
    // endProcess does.
    rules.cmdPainike_Click(1);
    if (view.warnings.size() != 1) {
        std::fprintf(stderr, "vexlo_peer_tool: %s\n", view.warnings.back().text.c_str());
        return 1;
    }
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

int checkHistory(int n, bool firstDeleted)
{
    std::vector<std::string> want = bench::addresses(n);
    if (firstDeleted)
        want.erase(want.begin());
    const std::vector<std::string> got = storedHistory();
    if (got == want)
        return 0;
    std::fprintf(stderr, "vexlo_peer_tool: the history of %s has %zu entries, %zu meant",
                 UserRegStore::defaultPrefix().c_str(), got.size(), want.size());
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) {
            std::fprintf(stderr, "; entry %zu is \"%s\", not \"%s\"", i, got[i].c_str(),
                         want[i].c_str());
            break;
        }
    }
    std::fputs("\n", stderr);
    return 1;
}

int historyReg(int n, const std::string &path)
{
    std::string text = historyHeader();
    const std::vector<std::string> urls = bench::addresses(n);
    for (std::size_t i = 0; i < urls.size(); ++i)
        text +=
            regString(vexlo::urlHistory::valueName(int(i + 1))) + "=" + regString(urls[i]) + "\r\n";
    return writeRegFile(path, text) ? 0 : 1;
}

// What deleting the first entry writes: every later entry one number lower,
// the top value deleted.
int renumberedReg(const std::string &path)
{
    const std::vector<std::string> list = storedHistory();
    if (list.empty()) {
        std::fprintf(stderr, "vexlo_peer_tool: no history in %s\n",
                     UserRegStore::defaultPrefix().c_str());
        return 1;
    }
    std::string text = historyHeader();
    for (std::size_t p = 1; p < list.size(); ++p)
        text += regString(vexlo::urlHistory::valueName(int(p))) + "=" + regString(list[p]) + "\r\n";
    text += regString(vexlo::urlHistory::valueName(int(list.size()))) + "=-\r\n";
    return writeRegFile(path, text) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "delete-first")
        return deleteFirst();
    if ((args.size() == 2 || (args.size() == 3 && args[2] == "--first-deleted")) &&
        args[0] == "check")
        return checkHistory(std::atoi(argv[2]), args.size() == 3);
    if (args.size() == 3 && args[0] == "history-reg")
        return historyReg(std::atoi(argv[2]), argv[3]);
    if (args.size() == 2 && args[0] == "renumbered-reg")
        return renumberedReg(argv[2]);
    if (args.size() == 2 && args[0] == "grow-reg")
        return writeRegFile(argv[2], bench::installedSoftwareReg()) ? 0 : 1;
    return usage();
}
