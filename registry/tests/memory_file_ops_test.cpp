// SPDX-License-Identifier: MIT
// The file system in memory that the fuzz target runs on answers the store's
// calls as the kernel does: one script of calls, on it and on a real folder,
// must see the same results, errors and bytes at every step. Where they part,
// the fuzz target would test a store on a file system that does not exist.
#include "memory_file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using vexlo::files::FileOps;

namespace {

// What the script saw, one line a step.
std::vector<std::string> runScript(const FileOps &ops, int dir)
{
    std::vector<std::string> seen;
    // A negative return counts as failure, and errno is read at once, before another call can
    // change it. A success records only "ok", not how many bytes were moved.
    const auto result = [&](const std::string &step, long r) {
        seen.push_back(step + ": " +
                       (r < 0 ? std::string("error ") + std::strerror(errno) : std::string("ok")));
    };
    const auto open = [&](const std::string &step, const char *path, int flags, mode_t mode = 0) {
        const int fd = ops.openAt(dir, path, flags, mode);
        result(step, fd);
        return fd;
    };
    // Reads at offset 0 with pread, which leaves the descriptor's own position alone, so a later
    // write goes on where the last write ended.
    const auto bytesOf = [&](const std::string &step, int fd) {
        char buffer[64] = {};
        const ssize_t n = ops.pread(fd, buffer, sizeof buffer, 0);
        seen.push_back(step + ": " + (n < 0 ? "error" : std::string(buffer, std::size_t(n))));
    };
    // With no `at`, the path is looked up from `dir`. A failed stat returns the zeroed struct.
    const auto statOf = [&](const std::string &step, const char *path, int flags, int at = -1) {
        struct stat st
        {};
        const int r = ops.statAt(at < 0 ? dir : at, path, &st, flags);
        result(step, r);
        // Link count and size of a folder depend on the file system holding it, so both are
        // recorded as 0. The mode is printed in decimal: 0600 shows as 384.
        if (r == 0)
            seen.push_back(step + ": " + (S_ISDIR(st.st_mode) ? "folder" : "file") + " mode " +
                           std::to_string(st.st_mode & 07777) + " links " +
                           std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_nlink) + " size " +
                           std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size));
        return st;
    };
    const auto names = [&](const std::string &step) {
        std::vector<std::string> found;
        // Negated because `result` takes a negative number for an error, while listNames reports
        // one as a positive number.
        result(step, -ops.listNames(dir, [&](const char *name) { found.emplace_back(name); }));
        // The kernel promises no order for a folder's names, so they are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        std::string all;
        for (const std::string &name : found)
            all += " " + name;
        seen.push_back(step + ":" + all);
    };

    open("open a missing file", "a", O_RDONLY);
    const int a = open("make a", "a", O_CREAT | O_EXCL | O_RDWR, 0600);
    open("make it again", "a", O_CREAT | O_EXCL | O_RDWR, 0600);
    result("write", ops.write(a, "hello", 5));
    result("write on", ops.write(a, "!", 1));
    // "hello" and then "!" give "hello!"; this turns it into "Jello!", and the truncation below
    // leaves "Je".
    result("pwrite", ops.pwrite(a, "J", 1, 0));
    bytesOf("read", a);
    result("truncate", ops.truncate(a, 2));
    bytesOf("read truncated", a);
    // Leaves a gap at offsets 2 and 3 that must read as zero bytes, and a size of 5 for the stat
    // that follows.
    result("pwrite past the end", ops.pwrite(a, "z", 1, 4));
    struct stat st = statOf("stat a", "a", AT_SYMLINK_NOFOLLOW);
    const struct stat byFd = statOf("stat a's descriptor", "", AT_EMPTY_PATH, a);
    // Inode numbers differ between the two file systems, so only whether they are equal is
    // recorded.
    seen.push_back(std::string("same inode: ") + (st.st_ino == byFd.st_ino ? "yes" : "no"));
    result("chmod", ops.fchmod(a, 0640));
    statOf("stat a again", "a", 0);

    const int temp = open("an unnamed file", ".", O_TMPFILE | O_RDWR, 0600);
    result("write it", ops.write(temp, "new", 3));
    names("names before its link");
    result("link it", ops.linkTemp(temp, dir, "b"));
    // The name b is taken by now, so this step sees how a link onto an existing name is answered.
    result("link it again", ops.linkTemp(temp, dir, "b"));
    statOf("stat b", "b", AT_SYMLINK_NOFOLLOW);
    // Opened before the rename, so that this descriptor goes on reading the replaced file, while a
    // fresh open of a reads "new".
    const int reader = open("open a to read", "a", O_RDONLY);
    result("write a read-only descriptor", ops.pwrite(reader, "x", 1, 0));
    result("rename b over a", ops.renameAt(dir, "b", "a"));
    bytesOf("the open old a", reader);
    statOf("stat b, gone", "b", 0);
    const int renamed = open("open a, renamed", "a", O_RDONLY);
    bytesOf("read it", renamed);
    result("rename a missing file", ops.renameAt(dir, "b", "c"));
    result("rename over itself", ops.renameAt(dir, "a", "a"));
    names("names after the rename");

    result("unlink a", ops.unlinkAt(dir, "a"));
    // An open descriptor keeps the file's bytes readable after its last name is gone.
    bytesOf("read it after its unlink", renamed);
    result("unlink it again", ops.unlinkAt(dir, "a"));
    names("names after the unlink");

    open("open the folder to write", ".", O_RDWR);
    open("a folder's file that is not there", "a/x", O_RDONLY);
    const int c = open("make c", "c", O_CREAT | O_WRONLY, 0644);
    // `st` serves only as a one-byte buffer here; its stat results are no longer needed.
    result("read a write-only descriptor", ops.pread(c, &st, 1, 0));
    open("a folder below a file", "c/x", O_RDONLY);
    open("a file as a folder", "c", O_RDONLY | O_DIRECTORY);
    const int self = open("the folder itself", ".", O_RDONLY | O_DIRECTORY);
    statOf("stat the folder", "", AT_EMPTY_PATH, self);
    open("open c truncated", "c", O_WRONLY | O_TRUNC);
    statOf("stat c", "c", 0);
    result("close", ops.close(self));
    // Nothing is opened between the two closes, so the number cannot have been given to another
    // descriptor.
    result("close again", ops.close(self));
    for (const int fd : {a, temp, reader, renamed, c})
        if (fd >= 0)
            ops.close(fd);
    return seen;
}

TEST(MemoryFileOps, AnswerTheStoresCallsAsTheKernelDoes)
{
    std::string pattern = (fs::temp_directory_path() / "vexlo-memory-ops-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    const FileOps real = FileOps::system();
    const int realDir = real.openAt(AT_FDCWD, pattern.c_str(), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(realDir, 0);
    // The mask belongs to the whole process and would change the modes of files made on disk:
    // under 077, c would get 0600 instead of 0644. It is fixed for the real run and then restored.
    const mode_t mask = ::umask(022);
    const std::vector<std::string> onDisk = runScript(real, realDir);
    ::umask(mask);
    real.close(realDir);
    fs::remove_all(pattern);

    vexlo::testing::MemoryFiles memory;
    ASSERT_EQ(memory.makeFolders("/home/user/prefix"), 0);
    const FileOps ops = memory.ops();
    const int dir = ops.openAt(AT_FDCWD, "/home/user/prefix", O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(dir, 0);
    const std::vector<std::string> inMemory = runScript(ops, dir);
    // Step by step, so that the first one that parts is named.
    for (std::size_t i = 0; i < std::min(onDisk.size(), inMemory.size()); ++i)
        ASSERT_EQ(inMemory[i], onDisk[i]) << "step " << i;
    // Reached only when all the steps both runs share agree; it catches a run that recorded more.
    EXPECT_EQ(inMemory.size(), onDisk.size());
}

} // namespace
