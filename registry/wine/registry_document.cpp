// SPDX-License-Identifier: MIT
// The document of a user.reg (registry_document.h holds its guarantees), in
// this order: how a section's lines are told apart; parsing, which finds the
// key lines only; the text, whole or in pieces; a section's own copy of its
// text and its lines (owned, replaceLine, insertLine, eraseLines, putInOrder);
// finding a key and reading its values; and the changes (createKey,
// setValue, deleteValue), which touch the key's time lines.
#include "registry_document.h"

#include "registry_lines.h"
#include "registry_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace vexlo::winereg {

using namespace lines;

namespace {

// A value line's name, in a buffer kept from call to call: a key's lines are
// read by name one after another.
std::u16string_view nameIn(std::string_view line)
{
    thread_local std::u16string name;
    name.clear();
    dataStart(lineAt(line, 0).content, &name);
    return name;
}

// A number for a name, the same for names that compare equal.
char16_t folded(char16_t c)
{
    // ASCII folds to lower case alone.
    return c < 0x80 ? (c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : c) : foldUnit(c);
}

constexpr std::uint32_t fnvStart = 2166136261u; // FNV-1a
constexpr std::uint32_t fnvPrime = 16777619u;

std::uint32_t nameKey(std::u16string_view name)
{
    std::uint32_t key = fnvStart;
    for (char16_t c : name)
        key = (key ^ folded(c)) * fnvPrime;
    return key;
}

// nameKey of a value line's name; one of plain ASCII, as the browser's
// are, is read as it is written.
std::uint32_t lineNameKey(std::string_view line)
{
    std::uint32_t key = fnvStart;
    if (!line.empty() && line[0] == '"') {
        for (std::size_t i = 1; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"')
                return key;
            if (c < 0x20 || c > 0x7e || c == '\\')
                break;
            key = (key ^ folded(char16_t(c))) * fnvPrime;
        }
    }
    return nameKey(nameIn(line));
}

// An entry of a section's index of names.
std::uint64_t nameEntry(std::uint32_t key, std::size_t line)
{
    return std::uint64_t(key) << 32 | line;
}

constexpr std::size_t maxIndexed = 0xffffffff; // lines a section's index can name

bool allSpace(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isSpace);
}

// The line or value entry at `pos` of a section, as Wine reads it: in a key,
// a value's hex data goes on over the lines after it, which may look like
// anything; outside one, a line that looks like a value is one line of none.
// `value`, when given, gets the value.
struct SectionItem
{
    std::size_t next;         // where the next starts
    bool isValue;             // a value Wine takes
    std::string_view content; // its first line, from its first non-blank
};

SectionItem itemAt(std::string_view text, std::size_t pos, Value *value, bool inKey = true)
{
    const WineLine line = lineAt(text, pos);
    const std::string_view content = trimLeft(line.content);
    if (!inKey || (!content.starts_with('@') && !content.starts_with('"')))
        return {line.next, false, content};
    const Entry entry = readEntry(text.substr(pos), value);
    return {pos + entry.length, entry.isValue, content};
}

// Whether the lines of a section that is no key hold an #arch= line that
// makes Wine reject the file; `arch` is that of the first one.
bool optionsAgree(std::string_view text, std::size_t pos, std::string_view &arch)
{
    while (pos < text.size()) {
        const WineLine line = lineAt(text, pos);
        pos = line.next;
        const std::string_view content = trimLeft(line.content);
        if (!content.starts_with("#arch="))
            continue;
        const std::string_view name = content.substr(6);
        if ((name != "win32" && name != "win64") || (!arch.empty() && name != arch))
            return false;
        if (arch.empty())
            arch = name;
    }
    return true;
}

// A text's bytes, kept by whoever shares them.
std::shared_ptr<const char[]> sharedText(std::string text)
{
    const auto owner = std::make_shared<const std::string>(std::move(text));
    return {owner, owner->data()};
}

} // namespace

Document Document::parse(std::string text)
{
    const std::size_t size = text.size();
    return parse(sharedText(std::move(text)), size);
}

Document Document::parse(std::shared_ptr<const char[]> text, std::size_t size)
{
    Document doc;
    doc.source_ = std::move(text);
    doc.sourceSize_ = size;
    const std::string_view all = doc.source();
    const WineLine first = lineAt(all, 0);
    // The first line as it is: a BOM or leading blank makes Wine reject the file.
    doc.valid_ = first.content == header;
    doc.sections_.emplace_back();
    if (!doc.valid_) {
        // It reads as empty and is never written: the text stays in one piece.
        doc.sections_.back().size = all.size();
        return doc;
    }
    // Only key lines are read: each line's first character that is no blank
    // is a '[' there. Lines between them are looked at one by one only where
    // the hex data of a value could go on into the key line (the line before
    // it has a backslash), and in sections that are no key, whose #arch=
    // lines are the file's options.
    // About one key a kilobyte in the files Wine writes, more in those of
    // installed software: room for one a half kilobyte at once, rather than
    // moving every section at each growth.
    doc.sections_.reserve(all.size() / 512 + 16);
    std::string_view arch;
    std::size_t placed = first.next; // no value's data goes on past this line start
    const auto close = [&](std::size_t end) {
        Section &section = doc.sections_.back();
        section.size = end - section.from;
        if (!section.isKey) {
            const std::string_view options = all.substr(section.from, section.size);
            doc.valid_ = doc.valid_ && optionsAgree(options, lineAt(options, 0).next, arch);
        }
    };
    for (std::size_t open = all.find('[', placed); open != npos; open = all.find('[', open)) {
        const std::size_t lineStart = open == 0 ? 0 : all.rfind('\n', open - 1) + 1;
        const WineLine line = lineAt(all, lineStart);
        const std::size_t lineNext = line.next;
        bool keyLine = lineStart >= placed && allSpace(all.substr(lineStart, open - lineStart));
        if (keyLine && doc.sections_.back().isKey && lineStart > placed) {
            const std::size_t before = all.rfind('\n', lineStart - 2) + 1;
            if (all.substr(before, lineStart - before).find('\\') != npos) {
                std::size_t pos = placed;
                while (pos < lineStart)
                    pos = itemAt(all, pos, nullptr).next;
                placed = pos;
                keyLine = pos == lineStart;
            }
        }
        if (keyLine) {
            close(lineStart);
            const std::string_view content = line.content;
            Section &section = doc.sections_.emplace_back();
            section.from = lineStart;
            section.keyOpen = open - lineStart;
            section.keyNameEnd = plainNameEnd(content, section.keyOpen, all.size() - lineStart);
            section.plain = section.keyNameEnd != npos;
            if (section.plain) {
                section.isKey = section.creates = true;
                const char *name = all.data() + open + 1;
                std::memcpy(section.head, name,
                            std::min(sizeof section.head, all.size() - std::size_t(open + 1)));
            } else {
                KeyLine key = readKeyLine(content, section.keyOpen);
                section.isKey = key.made;
                section.creates = key.made || !key.path.empty();
                section.more->path = std::move(key.path);
                section.keyNameEnd = key.nameEnd;
            }
            placed = lineNext;
        }
        // Only the first '[' of a line can open a key.
        open = std::max(lineNext, placed);
    }
    close(all.size());
    if (!doc.valid_) {
        Document rejected;
        rejected.source_ = doc.source_;
        rejected.sourceSize_ = doc.sourceSize_;
        rejected.sections_.emplace_back().size = all.size();
        return rejected;
    }
    return doc;
}

Document Document::newFile()
{
    return parse(std::string(header) +
                 "\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n");
}

std::string_view Document::textOf(const Section &section) const
{
    return source().substr(section.from, section.size);
}

void Document::appendText(const Section &section, std::string &out) const
{
    if (!section.owned) {
        out += textOf(section);
        return;
    }
    if (section.more->inOrder) {
        out += section.more->own;
        return;
    }
    for (std::size_t i = 0; i < section.more->lines.size(); ++i)
        out += lineText(section, i);
}

std::size_t Document::textSize(const Section &section)
{
    return section.owned ? section.more->own.size() - section.more->stale + section.more->baseBytes
                         : section.size;
}

std::string_view Document::plainName(const Section &section) const
{
    const std::string_view text = section.owned ? lineText(section, 0) : textOf(section);
    return text.substr(section.keyOpen + 1, section.keyNameEnd - section.keyOpen - 1);
}

std::u16string Document::pathOf(const Section &section) const
{
    return section.plain ? plainPath(plainName(section)) : section.more->path;
}

std::string Document::text() const
{
    // Sized first: a file of megabytes would otherwise be copied over and over
    // as the text grows.
    std::size_t size = 0;
    for (const Section &section : sections_)
        size += textSize(section);
    std::string out;
    out.reserve(size);
    for (const Section &section : sections_)
        appendText(section, out);
    return out;
}

bool Document::writeText(const std::function<bool(std::string_view)> &sink,
                         std::size_t pieceSize) const
{
    // Pieces of a megabyte: with 64 KB ones the fsync after them took about a
    // third longer here (ext4), more than the page faults of the bigger buffer.
    // Unchanged sections that follow each other in the source go as one piece
    // of it, without a copy; changed ones are gathered.
    std::string piece;    // of changed sections
    std::string_view run; // of the source; never both at once
    const auto handOn = [&] {
        const bool ok = run.empty() ? piece.empty() || sink(piece) : sink(run);
        run = {};
        piece.clear();
        return ok;
    };
    for (const Section &section : sections_) {
        const std::string_view text = section.owned ? std::string_view() : textOf(section);
        const bool joins =
            section.owned
                ? run.empty()
                : piece.empty() && (run.empty() || run.data() + run.size() == text.data());
        const std::size_t held = run.size() + piece.size();
        if ((!joins || (held > 0 && held + textSize(section) > pieceSize)) && !handOn())
            return false;
        if (section.owned) {
            piece.reserve(piece.size() + textSize(section));
            appendText(section, piece);
        } else {
            run = run.empty() ? text : std::string_view(run.data(), run.size() + text.size());
        }
    }
    return handOn();
}

Document::Section &Document::owned(std::size_t s)
{
    Section &section = sections_[s];
    if (section.owned)
        return section;
    // A change follows, and values read before it would be stale: they go
    // first, so that a large key is not held three times at once.
    forgetRead();
    // Its lines stay in the source until each changes, with room for every
    // one of them written again once: a delete rewrites each line after the
    // one it takes, and growing `own` would copy them into fresh pages.
    section.more->base = textOf(section).data();
    section.more->baseBytes = section.size;
    section.more->own.reserve(section.size + 64);
    section.more->inOrder = false;
    section.owned = true;
    // The lines a change needs: what Wine reads each as, a value with the
    // lines its data goes on to.
    const std::string_view text = textOf(section);
    std::size_t pos = 0;
    while (pos < text.size()) {
        Line line{pos, 0, Line::Other};
        line.inBase = true;
        // A line as Wine writes a plain text is one value, as itemAt would
        // find; most lines of a key are, and are told so without reading them.
        if (const std::size_t end = section.isKey && pos > 0 ? text.find('\n', pos) : npos;
            end != npos) {
            std::string_view name, data;
            if (plainStringLine(text.substr(pos, end + 1 - pos), name, data)) {
                line.length = (end + 1 - pos) & Line::lengthMask;
                line.kind = Line::ValueLine;
                section.more->lines.push_back(line);
                pos = end + 1;
                continue;
            }
        }
        const SectionItem item = itemAt(text, pos, nullptr, section.isKey);
        line.length = (item.next - pos) & Line::lengthMask;
        pos = item.next;
        if (line.start == 0 && s > 0) {
            line.kind = Line::KeyLine;
        } else if (item.isValue) {
            line.kind = Line::ValueLine;
        } else if (item.content.starts_with('#')) {
            line.kind = item.content.starts_with("#time=") ? Line::Time : Line::Option;
        }
        section.more->lines.push_back(line);
    }
    return section;
}

std::string_view Document::lineText(const Section &section, std::size_t i)
{
    const Line &line = section.more->lines[i];
    if (line.inBase)
        return {section.more->base + line.start, line.length};
    return std::string_view(section.more->own).substr(line.start, line.length);
}

void Document::linesNamed(Section &section, std::u16string_view name,
                          std::vector<std::size_t> &named)
{
    named.clear();
    const auto isNamed = [&](std::size_t i) {
        return section.more->lines[i].kind == Line::ValueLine &&
               lines::isNamed(lineText(section, i), name);
    };
    if (section.more->lines.size() > maxIndexed) {
        for (std::size_t i = 0; i < section.more->lines.size(); ++i)
            if (isNamed(i))
                named.push_back(i);
        return;
    }
    // Found by the index, not by reading every line: the window writes each
    // value of a key in turn.
    if (!section.more->indexed) {
        section.more->byName.clear();
        for (std::size_t i = 0; i < section.more->lines.size(); ++i)
            if (section.more->lines[i].kind == Line::ValueLine)
                section.more->byName.push_back(nameEntry(lineNameKey(lineText(section, i)), i));
        std::sort(section.more->byName.begin(), section.more->byName.end());
        section.more->indexed = true;
    }
    const std::uint32_t key = nameKey(name);
    const auto first = std::lower_bound(section.more->byName.begin(), section.more->byName.end(),
                                        nameEntry(key, 0));
    for (auto it = first; it != section.more->byName.end() && *it >> 32 == key; ++it)
        if (isNamed(std::size_t(*it & maxIndexed)))
            named.push_back(std::size_t(*it & maxIndexed));
}

void Document::replaceLine(Section &section, std::size_t i, std::string_view text)
{
    Line &line = section.more->lines[i];
    if (line.inBase) {
        // Its first change: from the source to the end of `own`.
        section.more->baseBytes -= line.length;
        line.inBase = false;
        line.start = section.more->own.size();
    } else if (text.size() == line.length) {
        // A time stamp, mostly: where it is.
        section.more->own.replace(line.start, line.length, text);
        return;
    } else if (line.start + line.length == section.more->own.size()) {
        section.more->own.resize(line.start);
    } else {
        section.more->stale += line.length;
        section.more->inOrder = false;
        line.start = section.more->own.size();
    }
    section.more->own += text;
    line.length = text.size() & Line::lengthMask;
    if (section.more->stale > section.more->own.size() / 2)
        putInOrder(section);
}

void Document::insertLine(Section &section, std::size_t i, std::string_view text, Line::Kind kind,
                          std::u16string_view name)
{
    if (i < section.more->lines.size())
        section.more->inOrder = false;
    section.more->lines.insert(section.more->lines.begin() + std::ptrdiff_t(i),
                               {section.more->own.size(), text.size() & Line::lengthMask, kind});
    section.more->own += text;
    if (!section.more->indexed)
        return;
    if (section.more->lines.size() > maxIndexed) {
        section.more->indexed = false;
        std::vector<std::uint64_t>().swap(section.more->byName);
        return;
    }
    // The lines after it move one on, which keeps the order of the index.
    for (std::uint64_t &entry : section.more->byName)
        if ((entry & maxIndexed) >= i)
            ++entry;
    if (kind == Line::ValueLine) {
        const std::uint64_t entry = nameEntry(nameKey(name), i);
        section.more->byName.insert(
            std::upper_bound(section.more->byName.begin(), section.more->byName.end(), entry),
            entry);
    }
}

void Document::eraseLines(Section &section, const std::vector<bool> &erased)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < section.more->lines.size(); ++i) {
        if (erased[i]) {
            if (section.more->lines[i].inBase)
                section.more->baseBytes -= section.more->lines[i].length;
            else
                section.more->stale += section.more->lines[i].length;
            section.more->inOrder = false;
        } else {
            section.more->lines[kept++] = section.more->lines[i];
        }
    }
    section.more->lines.resize(kept);
    section.more->indexed = false;
    if (section.more->stale > section.more->own.size() / 2)
        putInOrder(section);
}

void Document::putInOrder(Section &section)
{
    // In place while the lines are in order in `own`, as after lines were
    // erased: a key with many lines of one name costs its size once, and no
    // second copy of it.
    bool ascending = section.more->lines.empty() || !section.more->lines[0].inBase;
    for (std::size_t i = 1; i < section.more->lines.size() && ascending; ++i)
        ascending = !section.more->lines[i].inBase &&
                    section.more->lines[i].start > section.more->lines[i - 1].start;
    if (ascending) {
        std::size_t size = 0;
        for (Line &line : section.more->lines) {
            std::memmove(section.more->own.data() + size, section.more->own.data() + line.start,
                         line.length);
            line.start = size;
            size += line.length;
        }
        section.more->own.resize(size);
    } else {
        // Lines still in the source come along: the text is `own` alone after.
        std::string text;
        text.reserve(textSize(section));
        for (std::size_t i = 0; i < section.more->lines.size(); ++i) {
            const std::size_t start = text.size();
            text += lineText(section, i);
            section.more->lines[i].start = start;
            section.more->lines[i].inBase = false;
        }
        section.more->own = std::move(text);
        section.more->base = nullptr;
        section.more->baseBytes = 0;
    }
    section.more->stale = 0;
    section.more->inOrder = true;
}

void Document::endWithNewline(Section &section)
{
    const std::size_t last = section.more->lines.size() - 1;
    const std::string_view text = lineText(section, last);
    if (!text.ends_with('\n'))
        replaceLine(section, last, std::string(text) + '\n');
}

void Document::endDangling()
{
    // Hex data that ends the file in a backslash: Wine finds no next line and
    // reads the value as malformed, but would take the next line we add as its
    // continuation. Before anything is added after the last line, such a value
    // is written as what Wine read it as.
    Section &last = owned(sections_.size() - 1);
    const std::size_t i = last.more->lines.size() - 1;
    Value read;
    if (last.more->lines[i].kind == Line::ValueLine &&
        readEntry(lineText(last, i), &read).wantsMore)
        replaceLine(last, i, formatValue(read));
}

const Document::Found &Document::find(const KeyPath &path) const
{
    if (found_ && samePath(found_->path, path))
        return *found_;
    std::u16string folded = foldCase(joinedPath(path));
    if (found_ && found_->folded == folded) {
        found_->path = path;
        return *found_;
    }
    Found found;
    found.path = path;
    found.folded = std::move(folded);
    // Keys sort right before their subkeys, so a key exists when a section's
    // path is it or one of its subkeys.
    found.exists = valid_ && found.folded.empty();
    // A plain key is compared with the heads of plain names first: the
    // bytes of its text, but for the bit that tells a letter's case. Past
    // its name a head has its ']', which no plain key has.
    thread_local std::string keyText;
    const bool plainKey = plainKeyText(found.folded, keyText);
    std::uint64_t keyHead[2] = {0, 0}, caseBits[2] = {0, 0}, headMask[2] = {0, 0};
    if (plainKey) {
        char head[sizeof keyHead] = {}, cases[sizeof keyHead] = {}, masks[sizeof keyHead] = {};
        for (std::size_t i = 0; i < sizeof keyHead && i < keyText.size(); ++i) {
            head[i] = keyText[i];
            cases[i] = keyText[i] >= 'a' && keyText[i] <= 'z' ? 0x20 : 0;
            masks[i] = char(0xff);
        }
        std::memcpy(keyHead, head, sizeof head);
        std::memcpy(caseBits, cases, sizeof cases);
        std::memcpy(headMask, masks, sizeof masks);
    }
    for (std::size_t s = 1; valid_ && s < sections_.size(); ++s) {
        const Section &section = sections_[s];
        if (plainKey && section.plain &&
            ((((section.head[0] | caseBits[0]) ^ keyHead[0]) & headMask[0]) |
             (((section.head[1] | caseBits[1]) ^ keyHead[1]) & headMask[1])) != 0)
            continue;
        bool equal = false;
        if (!section.creates ||
            !(section.plain ? plainStartsWithKey(plainName(section), found.folded, equal)
                            : startsWithKey(section.more->path, found.folded)))
            continue;
        found.exists = true;
        if (section.isKey &&
            (section.plain ? equal : section.more->path.size() == found.folded.size()))
            found.sections.push_back(s);
    }
    found_ = std::move(found);
    return *found_;
}

bool Document::hasKey(const KeyPath &path) const
{
    return find(path).exists;
}

const std::vector<Value> &Document::values(const KeyPath &path) const
{
    find(path);
    Found &found = *found_;
    if (found.valuesRead)
        return found.values;
    std::vector<Value> &merged = found.values;
    merged.clear();
    // At most a value a line: sized once, a million values are not moved
    // from a full array into one twice its size.
    std::size_t lines = 0;
    for (std::size_t s : found.sections) {
        const Section &section = sections_[s];
        if (section.owned) {
            lines += section.more->lines.size();
        } else {
            const std::string_view text = textOf(section);
            lines += std::size_t(std::count(text.begin(), text.end(), '\n'));
        }
    }
    merged.reserve(lines);
    for (std::size_t s : found.sections) {
        const Section &section = sections_[s];
        Value value;
        if (section.owned) {
            // Its lines are known, each value with the lines its data goes on to.
            for (std::size_t i = 1; i < section.more->lines.size(); ++i) {
                if (section.more->lines[i].kind == Line::ValueLine &&
                    itemAt(lineText(section, i), 0, &value).isValue)
                    merged.push_back(std::move(value));
            }
            continue;
        }
        const std::string_view text = textOf(section);
        for (std::size_t pos = lineAt(text, 0).next; pos < text.size();) {
            const SectionItem item = itemAt(text, pos, &value);
            pos = item.next;
            if (item.isValue)
                merged.push_back(std::move(value));
        }
    }
    // Wine writes a key's values once each, sorted by name: then there is
    // nothing to merge.
    bool ascending = true;
    for (std::size_t i = 1; i < merged.size() && ascending; ++i)
        ascending = compareNames(merged[i - 1].name, merged[i].name) < 0;
    if (!ascending) {
        // A later line replaces the data; the name keeps its first spelling.
        std::map<std::u16string, std::size_t> byName;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < merged.size(); ++i) {
            auto [it, added] = byName.try_emplace(foldCase(merged[i].name), kept);
            if (added) {
                if (kept != i)
                    merged[kept] = std::move(merged[i]);
                ++kept;
            } else {
                merged[it->second].type = merged[i].type;
                merged[it->second].data = std::move(merged[i].data);
            }
        }
        merged.resize(kept);
    }
    sortNaturally(merged);
    found.valuesRead = true;
    return merged;
}

void Document::forgetRead() const
{
    if (!found_)
        return;
    found_->valuesRead = false;
    std::vector<Value>().swap(found_->values);
    found_->listed = Found::ListedRead();
}

const std::vector<Document::Listed> *Document::listedAgain(std::uint64_t id) const
{
    // Every change forgets the listing first, and a key found anew has none.
    return id != 0 && found_ && found_->listed.id == id ? &found_->listed.listed : nullptr;
}

const std::vector<Document::Listed> &Document::listed(const KeyPath &path, std::uint64_t *id) const
{
    find(path);
    Found &found = *found_;
    if (found.listed.id != 0) {
        if (id)
            *id = found.listed.id;
        return found.listed.listed;
    }
    // The names go into one buffer, and are viewed once it is whole.
    struct Read
    {
        std::size_t nameAt, nameSize;
        Listed value; // but its name
    };
    std::vector<Read> read;
    std::u16string &names = found.listed.names;
    names.clear();
    // The entry at the start of `text`, read once: its name goes to `names`.
    const auto add = [&](std::string_view text) {
        const std::size_t at = names.size();
        // A line as Wine writes a plain text: its name and its data's start
        // are where its bytes say, as the reading below finds them.
        if (const std::size_t end = text.find('\n'); end != std::string_view::npos) {
            std::string_view plainName, plainText;
            if (plainStringLine(text.substr(0, end + 1), plainName, plainText)) {
                names.resize(at + plainName.size());
                std::copy(plainName.begin(), plainName.end(), names.begin() + std::ptrdiff_t(at));
                read.push_back({at,
                                plainName.size(),
                                {{}, text.substr(0, end + 1), plainName.size() + 3, end}});
                return end + 1;
            }
        }
        std::size_t dataAt = 0;
        const Entry entry = readEntry(text, names, dataAt);
        if (entry.isValue)
            read.push_back({at,
                            names.size() - at,
                            {{}, text.substr(0, entry.length), dataAt, entry.lineSize}});
        else
            names.resize(at);
        return entry.length;
    };
    for (std::size_t s : found.sections) {
        const Section &section = sections_[s];
        if (section.owned) {
            for (std::size_t i = 1; i < section.more->lines.size(); ++i)
                if (section.more->lines[i].kind == Line::ValueLine)
                    add(lineText(section, i));
            continue;
        }
        // As itemAt reads a key's lines: a value entry where a line starts
        // with a name after blanks, else one line of none.
        const std::string_view text = textOf(section);
        for (std::size_t pos = lineAt(text, 0).next; pos < text.size();) {
            std::size_t first = pos;
            while (first < text.size() && text[first] != '\n' && isSpace(text[first]))
                ++first;
            if (first < text.size() && (text[first] == '@' || text[first] == '"'))
                pos += add(text.substr(pos));
            else
                pos = lineAt(text, pos).next;
        }
    }
    std::vector<std::u16string_view> named(read.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        named[i] = std::u16string_view(names).substr(read[i].nameAt, read[i].nameSize);
    // As values() merges them: a later entry of a name gives its data, the
    // first its spelling and place.
    bool ascending = true;
    for (std::size_t i = 1; i < named.size() && ascending; ++i)
        ascending = compareNames(named[i - 1], named[i]) < 0;
    if (!ascending) {
        std::map<std::u16string, std::size_t> byName;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < named.size(); ++i) {
            auto [it, added] = byName.try_emplace(foldCase(named[i]), kept);
            if (added) {
                named[kept] = named[i];
                read[kept] = read[i];
                ++kept;
            } else {
                read[it->second].value = read[i].value;
            }
        }
        named.resize(kept);
        read.resize(kept);
    }
    std::vector<std::size_t> order;
    naturalOrder(named, order);
    std::vector<Listed> &listed = found.listed.listed;
    listed.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        listed[i] = read[order[i]].value;
        listed[i].name = named[order[i]];
    }
    static std::atomic<std::uint64_t> listings{0};
    found.listed.id = ++listings;
    if (id)
        *id = found.listed.id;
    return listed;
}

std::size_t Document::ensureSection(const KeyPath &path, std::uint64_t now)
{
    if (const Found &found = find(path); !found.sections.empty())
        return found.sections.front();
    const std::u16string joined = joinedPath(path);
    // Wine writes keys depth first in name order; a new one goes where it would.
    std::size_t at = sections_.size();
    for (std::size_t i = 1; i < sections_.size(); ++i) {
        if (sections_[i].isKey && comparePaths(pathOf(sections_[i]), joined) > 0) {
            at = i;
            break;
        }
    }
    // Levels that exist already keep the spelling the file gives them.
    std::u16string spelled = joined;
    std::size_t fixed = 0;
    for (const Section &other : sections_) {
        if (!other.creates)
            continue;
        const std::u16string otherPath = pathOf(other);
        const std::size_t common = commonLevels(otherPath, joined);
        if (common > fixed) {
            spelled.replace(fixed, common - fixed, otherPath, fixed, common - fixed);
            fixed = common;
        }
    }
    Section section;
    section.isKey = true;
    section.creates = true;
    section.more->path = spelled;
    section.owned = true;
    const std::string name = escape(spelled, "[]");
    section.keyNameEnd = 1 + name.size();
    section.more->own = "[" + name + "] " + secondsText(now) + "\n";
    section.more->lines.push_back({0, section.more->own.size() & Line::lengthMask, Line::KeyLine});
    insertLine(section, 1, filetimeLines(now), Line::Time);
    // Keep Wine's blank line before every key.
    if (at == sections_.size()) {
        endDangling();
        Section &last = sections_.back();
        endWithNewline(last);
        insertLine(last, last.more->lines.size(), "\n", Line::Other);
    } else {
        insertLine(section, section.more->lines.size(), "\n", Line::Other);
    }
    sections_.insert(sections_.begin() + std::ptrdiff_t(at), std::move(section));
    found_.reset();
    return at;
}

void Document::touch(const KeyPath &path, std::uint64_t now)
{
    touch(find(path).sections, now);
}

void Document::touch(const std::vector<std::size_t> &sections, std::uint64_t now)
{
    forgetRead(); // read again when asked for
    for (std::size_t s : sections) {
        if (sections_[s].more->touched == now)
            continue;
        Section &section = owned(s);
        section.more->touched = now;
        std::string keyLine(lineText(section, 0).substr(0, section.keyNameEnd + 1));
        keyLine += ' ';
        keyLine += secondsText(now);
        keyLine += '\n';
        replaceLine(section, 0, keyLine);
        std::size_t time = 1;
        while (time < section.more->lines.size() && section.more->lines[time].kind != Line::Time)
            ++time;
        if (time < section.more->lines.size())
            replaceLine(section, time, filetimeLines(now));
        else
            insertLine(section, 1, filetimeLines(now), Line::Time);
    }
}

bool Document::createKey(const KeyPath &path, std::uint64_t now)
{
    if (!valid_ || hasKey(path))
        return false;
    ensureSection(path, now);
    return true;
}

bool Document::setValue(const KeyPath &path, const Value &given, std::uint64_t now)
{
    if (!valid_)
        return false;
    // It may be one of the values read, which a change drops: then a copy.
    std::optional<Value> copy;
    if (found_ && !found_->values.empty() && &given >= found_->values.data() &&
        &given < found_->values.data() + found_->values.size())
        copy = given;
    const Value &value = copy ? *copy : given;
    // The line that Wine would load last decides the value; change that one.
    // Found, read and formatted in buffers kept from change to change: a
    // delete sets every value in turn. Buffers of a large value are not kept
    // for the next.
    thread_local std::vector<std::size_t> named;
    thread_local std::u16string currentName;
    thread_local std::string formatted;
    constexpr std::size_t kept = 64 * 1024;
    const auto release = [] {
        if (formatted.capacity() > kept)
            std::string().swap(formatted);
    };
    std::size_t found = npos;
    std::size_t line = 0;
    // owned() leaves the key's sections as found.
    const std::vector<std::size_t> &sections = find(path).sections;
    for (std::size_t s : sections) {
        linesNamed(owned(s), value.name, named);
        if (!named.empty()) {
            found = s;
            line = named.back();
        }
    }
    if (found != npos) {
        Section &section = sections_[found];
        const std::string_view text = lineText(section, line);
        std::string_view plainName, plainText;
        if (plainStringLine(text, plainName, plainText)) {
            // As Wine writes a plain text: its data is compared, and the
            // line's name kept, as they are written.
            if (value.type == REG_SZ && isPlainData(plainText, value.data)) {
                release();
                return false;
            }
            formatted.assign(text.substr(0, plainName.size() + 3));
            appendData(value, formatted);
        } else {
            if (sameData(text, value, currentName)) {
                release();
                return false;
            }
            // An existing value keeps its name's case.
            formatValue(value, currentName, formatted);
        }
        replaceLine(section, line, formatted);
        release();
        // No section came or went: the key's are the ones found.
        touch(sections, now);
        return true;
    }
    const std::size_t s = ensureSection(path, now);
    const bool last = s + 1 == sections_.size();
    Section &section = owned(s);
    // After the last value that sorts before it, else after the key's options.
    std::size_t at = 1;
    for (std::size_t i = 1; i < section.more->lines.size(); ++i) {
        const Line::Kind kind = section.more->lines[i].kind;
        if (kind == Line::Time || kind == Line::Option) {
            at = i + 1;
        } else if (kind == Line::ValueLine) {
            if (compareNames(nameIn(lineText(section, i)), value.name) > 0)
                break;
            at = i + 1;
        }
    }
    if (at == section.more->lines.size()) {
        if (last)
            endDangling();
        endWithNewline(section);
    }
    insertLine(section, at, formatValue(value), Line::ValueLine, value.name);
    touch(path, now);
    return true;
}

bool Document::deleteValue(const KeyPath &path, std::u16string_view given, std::uint64_t now)
{
    if (!valid_)
        return false;
    const std::u16string name(given);
    bool found = false;
    std::vector<std::size_t> named;
    const std::vector<std::size_t> &sections = find(path).sections;
    for (std::size_t s : sections) {
        Section &section = owned(s);
        linesNamed(section, name, named);
        if (named.empty())
            continue;
        std::vector<bool> erased(section.more->lines.size());
        for (std::size_t i : named)
            erased[i] = true;
        eraseLines(section, erased);
        found = true;
    }
    if (found)
        touch(sections, now);
    return found;
}

} // namespace vexlo::winereg
