// SPDX-License-Identifier: MIT
#pragma once

#include "registry_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lines of Wine's registry files as wineserver reads and writes them: a
// value's line, escaped strings, key lines, and what the document needs of
// them beside.
namespace vexlo::winereg {

struct Value
{
    std::u16string name; // empty: the key's default value
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// A string as Wine escapes it between quotes; `quotes` lists the characters
// that are escaped besides the backslash ("\"" for values, "[]" for keys).
std::string escape(std::u16string_view text, std::string_view quotes);
// Wine's reading of an escaped string that starts at `pos` and ends at `end`;
// `pos` is left after the terminator. Nothing when the terminator is missing
// (a NUL ends the string). Raw bytes are UTF-8 as Wine reads it: a surrogate's
// three bytes give that unit, and bytes that are not UTF-8 are dropped.
std::optional<std::u16string> unescape(std::string_view line, std::size_t &pos, char end);

// The line(s) Wine writes for a value, ending in a newline: a string type
// with proper UTF-16 and a final NUL as text, a 4-byte DWORD as dword:,
// everything else as hex bytes wrapped after 76 columns.
std::string formatValue(const Value &value);
// The same with the name `name`, into `line` (which keeps its room).
void formatValue(const Value &value, std::u16string_view name, std::string &line);
// formatValue's data, what follows the name and its '=', added to `line`,
// which holds the name's part of the same line.
void appendData(const Value &value, std::string &line);
// Wine's reading of one value entry: its line, and the lines after it that
// hex data goes on to (Wine reads on after a backslash that follows well
// formed bytes, whatever else the line holds). Each line ends at its first
// NUL. Numbers are read as Wine's strtoul reads them: dword:-1 is ffffffff,
// dword:123456789 is 23456789, hex(0x3): is REG_BINARY. Nothing when the name
// cannot be read or is longer than Wine takes (16383 units); a value whose
// data cannot be read comes back as an empty REG_NONE, as Wine loads it.
std::optional<Value> parseValue(std::string_view entry);

} // namespace vexlo::winereg

namespace vexlo::winereg::lines {

inline constexpr std::string_view header = "WINE REGISTRY Version 2";
inline constexpr std::size_t npos = std::string_view::npos;

// The blanks wineserver skips: those of isspace in the C locale.
bool isSpace(char c);
std::string_view trimLeft(std::string_view s);

// A key's "#time=" line for the FILETIME `now`, and the seconds since 1970
// that its key line ends in.
std::string filetimeLines(std::uint64_t now);
std::string secondsText(std::uint64_t now);

// A key's levels joined by backslashes, which no level holds; empty levels
// are left out.
std::u16string joinedPath(const KeyPath &path);

// Wine's order of keys, on joined paths: level by level, each level as
// compareNames orders names, so a key comes right before its subkeys.
int comparePaths(std::u16string_view a, std::u16string_view b);

// How many units at the start of joined paths `a` and `b` are whole levels
// that compare equal (folded units have the same length in both).
std::size_t commonLevels(std::u16string_view a, std::u16string_view b);

// Whether the joined path `path` is the folded joined path `key`, or one of
// its subkeys.
bool startsWithKey(std::u16string_view path, std::u16string_view key);

// One line as wineserver's reader hands it on: up to its first NUL byte,
// without its line end (the '\n' and one '\r' before it). `next` is where
// the next line starts.
struct WineLine
{
    std::string_view content;
    std::size_t next;
};

WineLine lineAt(std::string_view text, std::size_t pos);

// Wine's reading of the value entry that starts `text`: how much of `text`
// it takes (its line, and the lines that hex data goes on to while the bytes
// so far are well formed and a backslash follows them), whether it is a
// value (a name Wine can read and keep), whether its hex data ran into the
// end of `text` wanting another line, and, when `value` is given, the value:
// data that cannot be read is an empty REG_NONE.
struct Entry
{
    std::size_t length = 0;
    std::size_t lineSize = 0; // of its first line, as lineAt gives its content
    bool isValue = false;
    bool wantsMore = false;
};

// Where the data of the value line `line` starts, after its name and '=';
// npos when Wine takes the line for no value: a name it cannot read, or one
// longer than it keeps. The name goes to `name` when one is given.
std::size_t dataStart(std::string_view line, std::u16string *name);
Entry readEntry(std::string_view text, Value *value);
// The most that writeString writes of the entry `text`.
std::size_t stringRoom(std::string_view text);
// When the entry's data is a string that Wine reads, its type, and into
// `out`, which has room for stringRoom(text) bytes, what utf8OfBytes gives
// of the data readEntry reads (its NUL too): how many bytes that is. npos
// for any other entry, which readEntry reads instead. `dataAt` is where the
// data starts (`dataAt` of readEntry below), or npos when not known;
// `lineSize`, when known, is the Entry's.
std::size_t writeString(std::string_view text, std::size_t dataAt, std::uint32_t &type, char *out,
                        std::size_t lineSize = std::string_view::npos);
// readEntry without the data: the name is added to `name`, also when the
// entry is no value (the caller drops it then), and `dataAt` is where the
// data starts in `text`.
Entry readEntry(std::string_view text, std::u16string &name, std::size_t &dataAt);

// Whether the entry at the start of `text` reads as `value`'s type and data,
// as readEntry would read it; `name` becomes its name as written. A text's
// units are compared as they are read, up to the first that differs.
bool sameData(std::string_view text, const Value &value, std::u16string &name);

// A line exactly as formatValue writes a REG_SZ whose name and text are
// characters that escape() leaves as they are: "NAME"="TEXT" and a newline.
// `name` and `text` then view them; false for any other line.
bool plainStringLine(std::string_view line, std::string_view &name, std::string_view &text);
// Whether `data` is the REG_SZ data that a plain text read as: its
// characters as units, then the final NUL.
bool isPlainData(std::string_view text, const std::vector<std::uint8_t> &data);
// Whether the value line `line` has the name `name`, as compareNames tells:
// a plain ASCII name, as the browser's are, is compared as it is written.
bool isNamed(std::string_view line, std::u16string_view name);

// Wine's reading of a key line, from the '[' on: whether the key is made
// (false when the name is unreadable or has a level longer than Wine takes),
// its levels joined by backslashes without empty ones (an empty name, or one
// that starts with a NUL, is the root), and where its ']' is. When a level
// is too long, `path` holds the levels before it, which Wine made.
struct KeyLine
{
    bool made = false;
    std::u16string path;
    std::size_t nameEnd = 0;
};

KeyLine readKeyLine(std::string_view line, std::size_t open);

// Sorts in naturalLess order. The browser's names are one text and a number
// (URL_1, URL_2, ...); when every name is, the numbers alone give that order.
// The values are moved in place, cycle by cycle, so that a key of a million
// values needs no second array of them.
void sortNaturally(std::vector<Value> &values);
// The same order as places: `order` becomes the indexes of `names` sorted so.
void naturalOrder(const std::vector<std::u16string_view> &names, std::vector<std::size_t> &order);

// Where a key line's name ends (its ']') when the name needs no reading:
// levels of printable ASCII, none empty, joined by escaped backslashes, each
// within Wine's limit. Its path is its text with each "\\\\" one backslash.
// npos for any other name.
// `readable`: how many bytes from the line's start may be read, the line
// and what follows it (a name is looked at many bytes at once), at least the
// line's size.
std::size_t plainNameEnd(std::string_view line, std::size_t open, std::size_t readable = 0);
std::u16string plainPath(std::string_view name);
// Whether the path of a plain name is the folded joined path `key` or one of
// its subkeys; `equal` tells which.
bool plainStartsWithKey(std::string_view name, std::u16string_view key, bool &equal);
// The folded joined path `key` as a plain name writes it (see plainNameEnd),
// or false when no plain name can be it.
bool plainKeyText(std::u16string_view key, std::string &text);

} // namespace vexlo::winereg::lines
