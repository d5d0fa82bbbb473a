// SPDX-License-Identifier: MIT
#include "history_scan.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::bench {

namespace {

// The key line as Wine writes it: levels joined by an escaped backslash.
constexpr std::string_view keyLine = "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History]";
constexpr std::string_view namePrefix = "\"URL_";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// A \x escape at text[p] (after its backslash): its UTF-16 unit, p after it.
std::uint32_t hexUnit(std::string_view text, std::size_t &p)
{
    ++p;
    std::uint32_t unit = 0;
    int digits = 0;
    for (; digits < 4 && p < text.size() && hexDigit(text[p]) >= 0; ++digits)
        unit = unit * 16 + std::uint32_t(hexDigit(text[p++]));
    return digits ? unit : 'x';
}

} // namespace

void appendUnescaped(std::string_view text, std::string &out)
{
    std::size_t p = 0;
    while (p < text.size()) {
        const std::size_t escape = text.find('\\', p);
        if (escape == std::string_view::npos) {
            out.append(text.substr(p));
            return;
        }
        out.append(text.substr(p, escape - p));
        p = escape + 1;
        if (p == text.size())
            return;
        const char e = text[p];
        static constexpr std::string_view letters = "abtnvfre";
        static constexpr char codes[] = {7, 8, 9, 10, 11, 12, 13, 27};
        if (const std::size_t k = letters.find(e); k != std::string_view::npos) {
            out.push_back(codes[k]);
            ++p;
        } else if (e == 'x') {
            std::uint32_t unit = hexUnit(text, p);
            if (unit >= 0xD800 && unit <= 0xDBFF && p + 1 < text.size() && text[p] == '\\' &&
                text[p + 1] == 'x') {
                std::size_t q = p + 1;
                const std::uint32_t low = hexUnit(text, q);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    p = q;
                }
            }
            appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        } else if (e >= '0' && e <= '7') {
            std::uint32_t unit = 0;
            for (int digits = 0; digits < 3 && p < text.size() && text[p] >= '0' && text[p] <= '7';
                 ++digits)
                unit = unit * 8 + std::uint32_t(text[p++] - '0');
            appendUtf8(out, unit);
        } else {
            // Any other escaped character stands for itself.
            out.push_back(e);
            ++p;
        }
    }
}

FileText readFileText(const std::string &path)
{
    FileText file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return file;
    struct stat st
    {};
    if (::fstat(fd, &st) == 0) {
        file.size = std::size_t(st.st_size);
        file.mode = unsigned(st.st_mode & 07777);
        file.bytes = std::make_unique_for_overwrite<char[]>(file.size);
        std::size_t done = 0;
        while (done < file.size) {
            const ssize_t n = ::read(fd, file.bytes.get() + done, file.size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        file.ok = done == file.size;
    }
    ::close(fd);
    return file;
}

HistorySection findHistory(std::string_view text)
{
    HistorySection section;
    std::size_t at = 0;
    for (;; ++at) {
        at = text.find(keyLine, at);
        if (at == std::string_view::npos)
            return section;
        const std::size_t after = at + keyLine.size();
        if ((at == 0 || text[at - 1] == '\n') &&
            (after == text.size() || text[after] == ' ' || text[after] == '\n'))
            break;
    }
    section.found = true;
    section.keyLine = at;
    section.timesBegin = at + keyLine.size();
    std::size_t pos = text.find('\n', section.timesBegin);
    pos = pos == std::string_view::npos ? text.size() : pos + 1;
    section.end = text.size();
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        if (line.starts_with('[')) {
            section.end = pos;
            break;
        }
        pos = end + 1;
        if (!line.starts_with(namePrefix))
            continue; // the #time line, a blank line, a comment
        std::size_t p = namePrefix.size();
        std::size_t number = 0;
        while (p < line.size() && line[p] >= '0' && line[p] <= '9')
            number = number * 10 + std::size_t(line[p++] - '0');
        if (number == 0 || line.substr(p, 3) != "\"=\"" || line.size() < p + 4 ||
            line.back() != '"') {
            section.error = "not a string value URL_n: " + std::string(line);
            return section;
        }
        if (number > section.data.size()) {
            section.data.resize(number);
            section.lines.resize(number);
        }
        section.data[number - 1] = line.substr(p + 3, line.size() - p - 4);
        section.lines[number - 1] = line;
    }
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        if (section.lines[i].data() == nullptr) {
            section.error = "no URL_" + std::to_string(i + 1);
            break;
        }
    }
    return section;
}

std::string withoutHistoryTimes(std::string text)
{
    const HistorySection history = findHistory(text);
    if (!history.found)
        return text;
    std::size_t end = text.find('\n', history.timesBegin);
    if (end != std::string::npos && text.compare(end + 1, 6, "#time=") == 0)
        end = text.find('\n', end + 1);
    text.replace(history.timesBegin, end - history.timesBegin, " (times)");
    return text;
}

ScannedHistory scanHistory(std::string_view text)
{
    ScannedHistory history;
    const HistorySection section = findHistory(text);
    history.error = section.error;
    history.ends.reserve(section.data.size());
    for (const std::string_view data : section.data) {
        appendUnescaped(data, history.text);
        history.ends.push_back(history.text.size());
    }
    return history;
}

std::vector<std::string> ScannedHistory::entries() const
{
    std::vector<std::string> list;
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        list.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return list;
}

} // namespace vexlo::bench
