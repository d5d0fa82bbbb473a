// SPDX-License-Identifier: MIT
#pragma once

// How the fuzz target reads an input: the store operations or deletes it asks
// for and the user.reg they work on. Shared with the test that gives each seed
// to Wine, so that both read the same file out of a seed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::fuzzInput {

// Byte 0 of an input.
inline constexpr std::uint8_t countMask = 0x0f; // operations or deletes
inline constexpr std::uint8_t flagBit = 0x10;   // operations: no user.reg; deletes: fresh store
inline constexpr std::uint8_t deletesBit = 0x20;
inline constexpr std::uint8_t expandedBit = 0x40;

// An expanded file is at most this long: a few megabytes are enough for any
// cost that grows faster than the file to show, and keep a run quick.
inline constexpr std::size_t maxExpandedSize = 384u << 10;

struct Input
{
    bool deletes = false; // the window's deletes rather than store operations
    bool flag = false;    // see flagBit
    // Operations: (what, argument) pairs. Deletes: one byte each.
    std::vector<std::uint8_t> steps;
    std::string file;
    bool expanded = false;
    std::size_t repeats = 1; // how many times an expanded file has its piece
};

// The expansion header (6 bytes, after the steps): a 16-bit big-endian count,
// a byte whose low 2 bits scale the count by 1, 16, 256 or 4096 and whose bit
// 2 makes each 0x01 byte of the piece the number of its copy (1, 2, ...), a
// 16-bit big-endian offset into the text and a byte with the piece's length.
// The file is the rest of the input with the piece, the bytes at that offset,
// standing `count` times where it stood once (a count of 0 removes it). The
// count is cut to keep the file within maxExpandedSize, and to `maxRepeats`.
inline std::optional<Input> decode(const std::uint8_t *data, std::size_t size,
                                   std::size_t maxRepeats = SIZE_MAX)
{
    if (size < 1)
        return std::nullopt;
    Input input;
    const std::uint8_t head = data[0];
    input.deletes = head & deletesBit;
    input.flag = head & flagBit;
    const std::size_t stepBytes = (head & countMask) * (input.deletes ? 1 : 2);
    const std::size_t expansion = (head & expandedBit) ? 6 : 0;
    if (size < 1 + stepBytes + expansion)
        return std::nullopt;
    input.steps.assign(data + 1, data + 1 + stepBytes);
    const std::uint8_t *e = data + 1 + stepBytes;
    const std::string_view text(reinterpret_cast<const char *>(e + expansion),
                                size - 1 - stepBytes - expansion);
    if (!expansion) {
        input.file = text;
        return input;
    }
    input.expanded = true;
    std::size_t count = std::size_t((e[0] << 8) | e[1]) << (4 * (e[2] & 3));
    const bool numbered = e[2] & 4;
    const std::size_t at = std::min(std::size_t(e[3]) << 8 | e[4], text.size());
    const std::string_view piece = text.substr(at, e[5]);
    const std::string_view before = text.substr(0, at);
    const std::string_view after = text.substr(at + piece.size());
    const std::size_t rest = before.size() + after.size();
    const std::size_t room = maxExpandedSize > rest ? maxExpandedSize - rest : 0;
    // A numbered copy is longer by at most 7 digits a 0x01 byte.
    std::size_t marks = 0;
    for (char c : piece)
        marks += numbered && c == '\x01';
    count = piece.empty() ? 0 : std::min(count, room / (piece.size() + 6 * marks));
    count = std::min(count, maxRepeats);
    input.repeats = count;
    input.file.reserve(rest + count * (piece.size() + 6 * marks));
    input.file += before;
    for (std::size_t i = 1; i <= count; ++i) {
        if (!marks) {
            input.file += piece;
            continue;
        }
        const std::string number = std::to_string(i);
        for (char c : piece) {
            if (c == '\x01')
                input.file += number;
            else
                input.file += c;
        }
    }
    input.file += after;
    return input;
}

} // namespace vexlo::fuzzInput
