// SPDX-License-Identifier: MIT
#pragma once

#include "registry_lines.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A whole registry file of Wine's (user.reg) in memory, read and written the
// way Wine itself does, with no file access of its own.
namespace vexlo::winereg {

// A whole registry file. It keeps the text it was read from: serialising an
// unchanged document gives back the same bytes, and a change rewrites only
// the lines of the key it touches. Reading costs about a scan of the text:
// parsing finds the key lines and reads only those, and a key's values are
// read from its lines when that key is asked for. Time and memory grow with
// the text, not faster, however deep its keys or long its lines.
class Document
{
public:
    // Never fails; a text that Wine would reject gives a document that is
    // not valid(), reads as empty and must not be written. The text is kept,
    // not copied, when it is handed over.
    static Document parse(std::string text);
    // The same, on `size` bytes that its owner may go on reading (a file's
    // read into a buffer of its own, which need not be cleared first).
    static Document parse(std::shared_ptr<const char[]> text, std::size_t size);
    // What Wine writes for a registry without keys.
    static Document newFile();

    bool valid() const { return valid_; }
    std::string text() const;
    // The same text handed to `sink` in pieces of about `pieceSize` bytes (a
    // section longer than that goes alone), so that writing a large file needs
    // no copy of all of it in memory. Stops and returns false as soon as
    // `sink` does.
    static constexpr std::size_t writePieceSize = 1024 * 1024;
    bool writeText(const std::function<bool(std::string_view piece)> &sink,
                   std::size_t pieceSize = writePieceSize) const;

    // Whether the key exists: it has a section, or it is a parent of one (also
    // of a key line that Wine could not take whole, as Wine makes the levels
    // before a too long one). The root (an empty path) exists in every valid
    // document.
    bool hasKey(const KeyPath &path) const;
    // The key's values, later duplicates winning, in natural name order. The
    // reference holds until another key is asked for or the document changes;
    // asking for the same key again is cheap, so it can be read value by value.
    const std::vector<Value> &values(const KeyPath &path) const;

    // A value as a listing reads it: its name, and its entry as the text
    // has it (its line, with the lines its data goes on to), which readEntry
    // reads. Both view the document; they hold as values() does.
    struct Listed
    {
        std::u16string_view name;
        std::string_view entry;
        std::size_t dataAt = 0;   // where in `entry` its data starts
        std::size_t lineSize = 0; // its first line's, as readEntry gives it
    };
    // The key's values as values() gives them, without reading their data:
    // a listing reads each in turn, and no copy of every value is made.
    // `id`, when given, gets a number that no other listing of any document
    // has: listedAgain(id) gives the same vector for as long as it and the
    // texts it views hold (no change, no listing of another key since).
    const std::vector<Listed> &listed(const KeyPath &path, std::uint64_t *id = nullptr) const;
    const std::vector<Listed> *listedAgain(std::uint64_t id) const;

    // Each returns whether the document changed. `now` is a FILETIME that
    // becomes the changed key's modification time.
    bool createKey(const KeyPath &path, std::uint64_t now);
    // Creates the key if needed; setting the same type and data changes nothing.
    bool setValue(const KeyPath &path, const Value &value, std::uint64_t now);
    // False when there is no such value.
    bool deleteValue(const KeyPath &path, std::u16string_view name, std::uint64_t now);

private:
    struct Line
    {
        enum Kind : std::uint8_t
        {
            Other,
            KeyLine,
            Time,
            Option,
            ValueLine // with the lines its data goes on to
        };
        // Its bytes in its section's `own`, or in its `base` while it is as
        // the source has it. Packed: a million lines of a key are sixteen
        // megabytes.
        std::uint64_t start = 0;
        std::uint64_t length : 60 = 0;
        Kind kind : 3 = Other;
        bool inBase : 1 = false;
        // What `length` keeps of a size; no text comes near 2^60 bytes.
        static constexpr std::uint64_t lengthMask = (1ull << 60) - 1;
    };
    // What a section holds apart, made when it is first needed (the section
    // changes, or its name is not plain): a parse makes thousands of
    // sections, and few ever need it. A copy copies it; read through a const
    // section that has none, it is empty.
    template <typename T>
    class Apart
    {
    public:
        Apart() = default;
        Apart(const Apart &other) : held_(other.held_ ? std::make_unique<T>(*other.held_) : nullptr)
        {}
        Apart &operator=(const Apart &other)
        {
            held_ = other.held_ ? std::make_unique<T>(*other.held_) : nullptr;
            return *this;
        }
        Apart(Apart &&) noexcept = default;
        Apart &operator=(Apart &&) noexcept = default;
        T *operator->()
        {
            if (!held_)
                held_ = std::make_unique<T>();
            return held_.get();
        }
        const T *operator->() const
        {
            static const T none;
            return held_ ? held_.get() : &none;
        }

    private:
        std::unique_ptr<T> held_;
    };
    // A key line and everything up to the next one; the first section is the
    // file's header and has no key. Its text is a part of the source until it
    // changes; then its lines, which a change needs, are found, each still in
    // the source until it changes itself.
    struct Section
    {
        bool isKey = false;   // a key line by which Wine makes the key
        bool creates = false; // Wine makes the key, or the levels before a too long one
        // A name whose levels are plain ASCII is compared as it is written;
        // others are read (`more->path`).
        bool plain = false;
        bool owned = false;
        std::size_t keyOpen = 0;    // offset of the key line's '['
        std::size_t keyNameEnd = 0; // and of its ']'
        // The first sixteen bytes from the name of a plain one, as the file
        // has them (bytes past the name too): most keys differ from one
        // looked for within them, told without going to the text.
        std::uint64_t head[2] = {0, 0};
        std::size_t from = 0; // in the source, while it has no text of its own
        std::size_t size = 0;
        struct More
        {
            // Of a name that is not plain: levels joined by backslashes,
            // empty: the root.
            std::u16string path;
            // The text of an owned section is its lines' bytes in the order
            // of `lines`. Its lines stay where the source has them (`base`,
            // the section's text there, which the document's source keeps)
            // until they change: a key is not copied for a change of some of
            // its lines.
            // A line changed, or added, gets its bytes at the end of `own`,
            // so that changing one line of a large key moves nothing else;
            // the bytes an own line had are `stale` until the lines are put
            // back in order.
            const char *base = nullptr;
            std::size_t baseBytes = 0; // of the lines still in `base`
            std::string own;
            std::vector<Line> lines;
            std::size_t stale = 0;
            bool inOrder = true; // `own` is the text: no line in base, no stale bytes, in order
            // Value lines by name: a number the same for names that compare
            // equal, shifted over the line's index, sorted. Made when a value
            // is looked for; kept up as lines change or come, made again when
            // lines go.
            std::vector<std::uint64_t> byName;
            bool indexed = false;
            // The time its key line and time line were last set to, 0
            // before: a change at the same time sets them again to what
            // they are.
            std::uint64_t touched = 0;
        };
        Apart<More> more;
    };
    // The key asked for last, as found: a key is read value by value, and
    // each read asks for it again. Sections are indexes, so a copy of the
    // document may keep it.
    struct Found
    {
        KeyPath path;
        std::u16string folded; // levels joined, folded
        bool exists = false;
        std::vector<std::size_t> sections; // its key lines' sections, in file order
        bool valuesRead = false;
        std::vector<Value> values;
        // Views of this document's texts: a copy or move of it has none.
        struct ListedRead
        {
            std::uint64_t id = 0; // once read; 0 before
            std::vector<Listed> listed;
            std::u16string names; // of `listed`, one after another
            ListedRead() = default;
            ListedRead(const ListedRead &) {}
            ListedRead &operator=(const ListedRead &)
            {
                *this = ListedRead();
                return *this;
            }
            ListedRead(ListedRead &&) noexcept {}
            ListedRead &operator=(ListedRead &&) noexcept
            {
                id = 0;
                std::vector<Listed>().swap(listed);
                std::u16string().swap(names);
                return *this;
            }
        } listed;
    };
    // Forgets the values read of the key found, before a change that makes
    // them stale.
    void forgetRead() const;

    // The text of a section that has none of its own.
    std::string_view textOf(const Section &section) const;
    // A section's text, owned or not, added to `out`.
    void appendText(const Section &section, std::string &out) const;
    static std::size_t textSize(const Section &section);
    std::string_view plainName(const Section &section) const;
    std::u16string pathOf(const Section &section) const;
    Section &owned(std::size_t s);
    static std::string_view lineText(const Section &section, std::size_t i);
    // The value lines of that name, in file order.
    static void linesNamed(Section &section, std::u16string_view name,
                           std::vector<std::size_t> &named);
    // `text` is never a part of the section's own bytes.
    static void replaceLine(Section &section, std::size_t i, std::string_view text);
    static void insertLine(Section &section, std::size_t i, std::string_view text, Line::Kind kind,
                           std::u16string_view name = {});
    static void eraseLines(Section &section, const std::vector<bool> &erased);
    static void endWithNewline(Section &section);
    static void putInOrder(Section &section);
    void endDangling();
    const Found &find(const KeyPath &path) const;
    std::size_t ensureSection(const KeyPath &path, std::uint64_t now);
    void touch(const KeyPath &path, std::uint64_t now);
    void touch(const std::vector<std::size_t> &sections, std::uint64_t now);

    bool valid_ = false;
    // The text as read: the sections' text until they change, and the
    // lines of changed ones that did not; shared by copies, never changed.
    std::shared_ptr<const char[]> source_;
    std::size_t sourceSize_ = 0;
    std::string_view source() const { return {source_.get(), sourceSize_}; }
    std::vector<Section> sections_; // in file order
    mutable std::optional<Found> found_;
};

} // namespace vexlo::winereg
