// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The least that reading the browser's history out of a user.reg needs, for
// the benchmark's floors: one pass over the text as Wine writes it, and none
// of the registry library's code. It finds the history key's section by its
// key line, takes each "URL_n"= line's quoted data as it stands and unescapes
// it into one buffer.
namespace vexlo::bench {

// A file's bytes, read whole with one read a piece into a buffer that is
// not cleared first; `ok` is false when it cannot be read.
struct FileText
{
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    unsigned mode = 0; // its permission bits
    bool ok = false;
    std::string_view text() const { return {bytes.get(), size}; }
};
FileText readFileText(const std::string &path);

// The history key's section in a user.reg text.
struct HistorySection
{
    bool found = false;
    std::size_t keyLine = 0;    // offset of the key line's '['
    std::size_t timesBegin = 0; // of the key line's time, after its ']'
    std::size_t end = 0;        // of the next key line, or the end of the text
    // The escaped data of URL_n at n - 1, between its quotes, and its line.
    std::vector<std::string_view> data;
    std::vector<std::string_view> lines; // without their '\n'
    std::string error;                   // empty when every line read
};

// Finds the section and its value lines; no section is an empty history. Any
// value other than a string named URL_n, or a number missing, is an error.
HistorySection findHistory(std::string_view userReg);

// `userReg` with the history key's two times (the key line's seconds and its
// #time line) blanked: each writer takes them from its own clock, so that two
// writes of the same delete are compared by the rest of their bytes.
std::string withoutHistoryTimes(std::string userReg);

// Appends the text of escaped string data as UTF-8: Wine's escapes read as
// Wine reads them, raw bytes as they are, a lone surrogate as U+FFFD.
void appendUnescaped(std::string_view escaped, std::string &out);

// The history listed: every entry unescaped into `text`, one after another.
struct ScannedHistory
{
    std::string text;
    std::vector<std::size_t> ends; // where each entry ends in `text`
    std::string error;
    std::vector<std::string> entries() const;
};

ScannedHistory scanHistory(std::string_view userReg);

} // namespace vexlo::bench
