// SPDX-License-Identifier: MIT
#include "wine_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexlo::wine {

namespace {

using files::Fd;
using files::FileOps;

// A process keeps its user: asked once, not at every check.
uid_t ownUid()
{
    static const uid_t uid = ::getuid();
    return uid;
}

// A folder below `dir` as Wine accepts its server folders: not a link, ours,
// and not open to anyone else (Wine refuses to use one that is).
int openPrivateDir(const FileOps &ops, int dir, const char *name)
{
    Fd fd(ops, ops.openAt(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat st
    {};
    if (!fd || ops.statAt(fd.get(), "", &st, AT_EMPTY_PATH) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ownUid() || (st.st_mode & 077) != 0)
        return -1;
    return fd.release();
}

bool lockHeld(const FileOps &ops, const std::string &base, const std::string &name,
              const std::string &serverDir)
{
    const Fd baseFd(ops, ops.openAt(AT_FDCWD, base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!baseFd)
        return false;
    const Fd nameFd(ops, openPrivateDir(ops, baseFd.get(), name.c_str()));
    if (!nameFd)
        return false;
    const Fd serverFd(ops, openPrivateDir(ops, nameFd.get(), serverDir.c_str()));
    if (!serverFd)
        return false;
    const Fd lock(ops, ops.openAt(serverFd.get(), "lock",
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0));
    struct stat st
    {};
    if (!lock || ops.statAt(lock.get(), "", &st, AT_EMPTY_PATH) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ops.writeLocked(lock.get()) == 1;
}

// The server folder's name that Debian's wine keeps in the prefix, if any.
std::string debianName(const FileOps &ops, const std::filesystem::path &prefix)
{
    // Most often there is none, which a look tells for less than an open.
    const std::string file = prefix.native() + "/wineserver";
    struct stat seen
    {};
    if (ops.statAt(AT_FDCWD, file.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return {};
    const Fd fd(ops, ops.openAt(AT_FDCWD, file.c_str(),
                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0));
    struct stat st
    {};
    if (!fd || ops.statAt(fd.get(), "", &st, AT_EMPTY_PATH) != 0 || !S_ISREG(st.st_mode))
        return {};
    char text[256];
    const ssize_t n = ops.pread(fd.get(), text, sizeof text, 0);
    if (n <= 0)
        return {};
    std::string name(text, std::size_t(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
        name.pop_back();
    if (name.empty() || name.size() == sizeof text || name == "." || name == ".." ||
        name.find_first_of("/\n") != std::string::npos)
        return {};
    return name;
}

// The name a link's text ends in, without the mark /proc gives what was
// removed since: a server whose folder went (a cleaner of /tmp took it)
// still holds the prefix, and one whose program an upgrade replaced too.
std::string_view lastName(std::string_view text)
{
    constexpr std::string_view removed = " (deleted)";
    if (text.size() > removed.size() && text.substr(text.size() - removed.size()) == removed)
        text.remove_suffix(removed.size());
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
}

// Whether a wineserver of ours works in a folder named `serverDir`, wherever
// that folder is: the server chdir()s into its folder, which it names for
// the prefix, and stays there, so that this finds it whatever TMPDIR it was
// started with. Only the links' texts are read; nothing is followed.
// `base` gets the folder two levels above the server's, BASE of BASE/NAME.
bool serverRuns(const FileOps &ops, std::string_view serverDir, std::string *base)
{
    bool found = false;
    // A server holds its lock for as long as it runs, unless locks do not
    // work where its folder is; then it has its socket alone. When no socket
    // of this network has that name, only the lock holders need a look.
    files::ProcessIds holders;
    const bool narrowed = ops.candidates && ops.candidates("socket", holders) == 0;
    ops.processes("wineserver", narrowed ? &holders : nullptr, [&](const files::Process &process) {
        found = process.owner == ownUid() && lastName(process.folder) == serverDir;
        if (found && base) {
            std::string_view folder = process.folder;
            for (int level = 0; level < 2; ++level)
                folder = folder.substr(0, std::min(folder.rfind('/'), folder.size()));
            *base = folder;
        }
        return !found;
    });
    return found;
}

} // namespace

bool serverHolds(const std::filesystem::path &prefix, const files::FileOps &ops, std::string *base)
{
    if (prefix.empty())
        return false;
    struct stat st
    {};
    if (ops.statAt(AT_FDCWD, prefix.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
        return false;
    char serverDir[64];
    std::snprintf(serverDir, sizeof serverDir, "server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));

    std::vector<std::string> bases;
    if (const char *tmp = std::getenv("TMPDIR"); tmp && *tmp)
        bases.emplace_back(tmp);
    if (bases.empty() || bases.front() != "/tmp")
        bases.emplace_back("/tmp");
    std::vector<std::string> names;
    if (std::string name = debianName(ops, prefix); !name.empty())
        names.push_back(std::move(name));
    names.push_back(".wine-" + std::to_string(ownUid()));

    // Asked before every write: most often no folder of Wine's is there,
    // which one look each tells. Those that are there are opened with care.
    for (const std::string &tried : bases) {
        for (const std::string &name : names) {
            if (ops.statAt(AT_FDCWD, (tried + "/" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (lockHeld(ops, tried, name, serverDir)) {
                if (base)
                    *base = tried;
                return true;
            }
        }
    }
    return serverRuns(ops, serverDir, base);
}

} // namespace vexlo::wine
