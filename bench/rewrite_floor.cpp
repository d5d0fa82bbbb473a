// SPDX-License-Identifier: MIT
// The benchmark's floor of a delete: what a careful program does at the least
// to write a file like user.reg anew, in a process of its own, as Vexlo's
// delete runs in one. It reads FOLDER/user.reg and writes it back whole: a
// temporary file beside it, fsync, rename over it, fsync of the folder so
// that the rename survives a crash. None of the store's code.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexlo_rewrite_floor FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string file = folder + "/user.reg";
    const std::string temporary = folder + "/user.reg.floor";
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st
    {};
    if (in < 0 || ::fstat(in, &st) != 0)
        return 1;
    std::string text(std::size_t(st.st_size), '\0');
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::read(in, text.data() + done, text.size() - done);
        if (n <= 0)
            return 1;
        done += std::size_t(n);
    }
    ::close(in);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return 1;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(out, text.data() + done, text.size() - done);
        if (n <= 0)
            return 1;
        done += std::size_t(n);
    }
    if (::fsync(out) != 0 || ::close(out) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0)
        return 1;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0)
        return 1;
    ::close(dir);
    return 0;
}
