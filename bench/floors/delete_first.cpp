// SPDX-License-Identifier: MIT
#include "delete_first.h"

#include "history_scan.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::bench {

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

bool syncFolder(const std::string &folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return ok;
}

std::string deleteFirst(const std::string &folder, bool list)
{
    const std::string file = folder + "/user.reg";

    const FileText read = readFileText(file);
    if (!read.ok)
        return "cannot read user.reg";
    const std::string_view source = read.text();

    const HistorySection history = findHistory(source);
    if (!history.error.empty())
        return history.error;
    if (history.data.empty())
        return "no history";
    std::string listed;
    if (list) {
        for (const std::string_view data : history.data)
            appendUnescaped(data, listed);
    }

    // The key's time as Wine writes it: seconds since 1970 on the key line,
    // the FILETIME in hex on the #time line.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t filetime = std::uint64_t(now.tv_sec) * 10000000u +
                                   std::uint64_t(now.tv_nsec) / 100 + 116444736000000000u;
    char times[64];
    std::snprintf(times, sizeof times, " %" PRIu64 "\n#time=%" PRIx32 "%08" PRIx32 "\n",
                  std::uint64_t(now.tv_sec), std::uint32_t(filetime >> 32),
                  std::uint32_t(filetime));

    // Only the key's section is made anew; the rest is written from the
    // file's own bytes.
    std::string out;
    out.reserve(history.end - history.keyLine + 64);
    out.append(source.substr(history.keyLine, history.timesBegin - history.keyLine));
    out.append(times);
    std::size_t pos = source.find('\n', history.timesBegin) + 1;
    if (source.substr(pos).starts_with("#time="))
        pos = source.find('\n', pos) + 1;
    const std::size_t last = history.data.size();
    while (pos < history.end) {
        std::size_t end = source.find('\n', pos);
        end = end == std::string_view::npos ? source.size() : end + 1;
        const std::string_view line = source.substr(pos, end - pos);
        pos = end;
        // A value line is the one at its number's place in `lines`.
        std::size_t number = 0;
        if (line.starts_with("\"URL_")) {
            for (std::size_t p = 5; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p)
                number = number * 10 + std::size_t(line[p] - '0');
        }
        if (number == 0 || number > last || history.lines[number - 1].data() != line.data()) {
            out.append(line);
        } else if (number < last) {
            const std::string_view name = line.substr(0, line.find('='));
            out.append(name);
            out.append("=\"");
            out.append(history.data[number]);
            out.append(line.ends_with('\n') ? "\"\n" : "\"");
        }
    }

    std::string temporary = folder + "/user.reg.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return "cannot make a temporary file";
    if (::fchmod(fd, read.mode) != 0 || !writeAll(fd, source.substr(0, history.keyLine)) ||
        !writeAll(fd, out) || !writeAll(fd, source.substr(history.end)) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return "cannot replace user.reg";
    }
    if (!syncFolder(folder))
        return "cannot sync the folder";
    // What was listed is used, so that no optimiser leaves the listing out.
    volatile std::size_t shown = listed.size();
    (void)shown;
    return {};
}

} // namespace vexlo::bench
