// SPDX-License-Identifier: MIT
// Wine and the user.reg store on one prefix: what Wine wrote enumerates in the
// browser's order through our store, and what our store wrote Wine reads back,
// with every other key as it was. Needs wine; the test command installs it.
#include "mdl_quorl.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

std::string address(int entryNumber)
{
    const std::string n = std::to_string(entryNumber);
    return "http://www.example" + n + ".com/page" + n + ".html";
}

std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

struct Output
{
    int exitCode = -1;
    std::string text; // stdout
};

// Runs a Wine program on `prefix` and collects what it prints. Wine reads
// its command line in the locale's charset, so that is UTF-8.
Output runWine(const fs::path &prefix, std::vector<std::string> args)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        setenv("WINEPREFIX", prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Output output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.text.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        output.exitCode = WEXITSTATUS(status);
    return output;
}

// Stops the prefix's wineserver, which saves the registry as it goes, and
// waits until it is gone: our store writes only to a prefix no server holds.
void stopWineserver(const fs::path &prefix)
{
    runWine(prefix, {"wineserver", "-k"});
    runWine(prefix, {"wineserver", "-w"});
}

// A prefix made by wineboot, with the browser's history written by Wine's
// reg.exe, made once per build tree (wineboot takes a while) under a lock,
// since ctest runs the tests side by side. Remade when wine changes.
fs::path basePrefix()
{
    const fs::path base = workDir / "wine-base-prefix";
    const std::string wineVersion = runWine(base, {"wine", "--version"}).text;
    const int lock = open((workDir / "wine-base-prefix.lock").c_str(), O_RDWR | O_CREAT, 0644);
    flock(lock, LOCK_EX);
    if (readFile(base / "vexlo-wine-version") != wineVersion || wineVersion.empty()) {
        const fs::path fresh = workDir / "wine-base-prefix.new";
        fs::remove_all(fresh);
        fs::remove_all(base);
        bool made = runWine(fresh, {"wine", "wineboot", "-i"}).exitCode == 0;
        for (int n = 1; made && n <= 12; ++n)
            made = runWine(fresh, {"wine", "reg", "add", historyKey, "/v", urlHistory::valueName(n),
                                   "/t", "REG_SZ", "/d", address(n), "/f"})
                       .exitCode == 0;
        stopWineserver(fresh);
        if (made) {
            std::ofstream(fresh / "vexlo-wine-version") << wineVersion;
            fs::rename(fresh, base);
        }
    }
    close(lock);
    return base;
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

class WineInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!onPath("wine") || !onPath("wineserver"))
            FAIL() << "wine is not installed (apt-get install wine wine64); "
                      "this test needs it to read back what the store wrote";
        const fs::path base = basePrefix();
        ASSERT_TRUE(fs::exists(base / "user.reg")) << "wineboot did not make a prefix";

        std::string pattern = (workDir / "wine-prefix-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        prefix = pattern;
        // drive_c is hundreds of MB of DLLs that nothing here writes: link
        // them. The files at the top, user.reg among them, are copied.
        for (const fs::directory_entry &entry : fs::directory_iterator(base)) {
            const fs::path target = prefix / entry.path().filename();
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

    // `wine reg export` of a key, as UTF-8.
    std::string wineExport(const std::string &key)
    {
        const fs::path file = prefix / "export.reg";
        fs::remove(file);
        EXPECT_EQ(runWine(prefix, {"wine", "reg", "export", key, file.string(), "/y"}).exitCode, 0);
        return utf8FromUtf16le(readFile(file));
    }

    fs::path prefix;
};

TEST_F(WineInterop, WineWrittenHistoryEnumeratesInNumericOrder)
{
    const std::string text = userReg();
    ASSERT_LT(text.find("\"URL_10\"="), text.find("\"URL_2\"="))
        << "Wine is expected to write the values sorted as text";

    UserRegStore store(prefix);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(EnumValue(store, urlHistory::root, urlHistory::keyPath, i).data, address(i + 1))
            << "at index " << i;
    EXPECT_EQ(EnumValue(store, urlHistory::root, urlHistory::keyPath, 12).data, mdlQuorl::notFound);
}

// The program's delete of list position 0: every later address one number
// lower, then the highest value deleted.
TEST_F(WineInterop, DeleteOfFirstEntryReadsBackThroughWine)
{
    const std::string exportBefore = wineExport("HKCU");
    stopWineserver(prefix);
    const std::string fileBefore = userReg();
    {
        UserRegStore store(prefix);
        std::vector<std::string> list;
        for (int i = 0;; ++i) {
            mdlQuorl::EnumResult read = EnumValue(store, urlHistory::root, urlHistory::keyPath, i);
            if (read.data == mdlQuorl::notFound)
                break;
            list.push_back(read.data);
        }
        ASSERT_EQ(list.size(), 12u);
        for (std::size_t p = 1; p < list.size(); ++p)
            SetValue(store, urlHistory::root, urlHistory::keyPath,
                     urlHistory::valueName(static_cast<int>(p)), REG_SZ, list[p]);
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(12));
    }

    const std::string fileKey = "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History]";
    EXPECT_EQ(withoutHistory(sections(userReg()), fileKey),
              withoutHistory(sections(fileBefore), fileKey))
        << "user.reg changed outside the history key";

    const Output query = runWine(prefix, {"wine", "reg", "query", historyKey});
    ASSERT_EQ(query.exitCode, 0) << query.text;
    std::map<std::string, std::string> values; // name -> "type data"
    std::istringstream lines(query.text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("    ", 0) != 0)
            continue;
        // "    NAME    TYPE    DATA"
        const std::size_t typeAt = line.find("    ", 4);
        ASSERT_NE(typeAt, std::string::npos) << line;
        const std::string name = line.substr(4, typeAt - 4);
        const std::size_t dataAt = line.find("    ", typeAt + 4);
        values[name] = line.substr(typeAt + 4, dataAt - typeAt - 4) + " " +
                       (dataAt == std::string::npos ? "" : line.substr(dataAt + 4));
    }
    std::map<std::string, std::string> expected;
    for (int n = 1; n <= 11; ++n)
        expected[urlHistory::valueName(n)] = "REG_SZ " + address(n + 1);
    EXPECT_EQ(values, expected) << query.text;

    const std::string exportKey = "[HKEY_CURRENT_USER\\" + std::string(urlHistory::keyPath) + "]";
    EXPECT_EQ(withoutHistory(sections(wineExport("HKCU")), exportKey),
              withoutHistory(sections(exportBefore), exportKey))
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
    EXPECT_NE(exported.find("\"URL_2\"=\"" + address(2) + "\"\r\n"), std::string::npos) << exported;

    stopWineserver(prefix);
    UserRegStore store(prefix);
    EXPECT_EQ(EnumValue(store, urlHistory::root, urlHistory::keyPath, 0).data, text);
}

} // namespace
} // namespace vexlo
