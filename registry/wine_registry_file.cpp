// SPDX-License-Identifier: MIT
#include "wine_registry_file.h"

#include "wine_registry_lines.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace vexlo::winereg {

using namespace lines;

namespace {

// A value line's name.
std::u16string nameOf(std::string_view line)
{
    std::u16string name;
    dataStart(lineAt(line, 0).content, &name);
    return name;
}

// A number for a name, the same for names that compare equal.
std::uint64_t nameKey(std::u16string_view name)
{
    std::uint64_t key = 14695981039346656037ull; // FNV-1a
    for (char16_t c : name)
        key = (key ^ foldUnit(c)) * 1099511628211ull;
    return key;
}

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

} // namespace

Document Document::parse(std::string text)
{
    Document doc;
    doc.source_ = std::make_shared<const std::string>(std::move(text));
    const std::string_view all = *doc.source_;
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
    std::string_view arch;
    std::size_t placed = first.next; // no value's data goes on past this line start
    const auto close = [&](std::size_t end) {
        Section &section = doc.sections_.back();
        section.size = end - section.from;
        if (!section.isKey) {
            const std::string_view text = all.substr(section.from, section.size);
            doc.valid_ = doc.valid_ && optionsAgree(text, lineAt(text, 0).next, arch);
        }
    };
    for (std::size_t open = all.find('[', placed); open != npos; open = all.find('[', open)) {
        const std::size_t lineStart = open == 0 ? 0 : all.rfind('\n', open - 1) + 1;
        const std::size_t lineNext = lineAt(all, lineStart).next;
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
            const std::string_view content = lineAt(all, lineStart).content;
            Section &section = doc.sections_.emplace_back();
            section.from = lineStart;
            section.keyOpen = open - lineStart;
            section.keyNameEnd = plainNameEnd(content, section.keyOpen);
            section.plain = section.keyNameEnd != npos;
            if (section.plain) {
                section.isKey = section.creates = true;
            } else {
                KeyLine key = readKeyLine(content, section.keyOpen);
                section.isKey = key.made;
                section.creates = key.made || !key.path.empty();
                section.path = std::move(key.path);
                section.keyNameEnd = key.nameEnd;
            }
            placed = lineNext;
        }
        // Only the first '[' of a line can open a key.
        open = std::max(lineNext, placed);
    }
    close(all.size());
    doc.unowned_ = all.size();
    if (!doc.valid_) {
        Document rejected;
        rejected.source_ = doc.source_;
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
    if (section.owned)
        return section.own;
    return std::string_view(*source_).substr(section.from, section.size);
}

std::string_view Document::plainName(const Section &section) const
{
    const std::string_view text = textOf(section);
    return text.substr(section.keyOpen + 1, section.keyNameEnd - section.keyOpen - 1);
}

std::u16string Document::pathOf(const Section &section) const
{
    return section.plain ? plainPath(plainName(section)) : section.path;
}

std::string Document::text() const
{
    // Sized first: a file of megabytes would otherwise be copied over and over
    // as the text grows.
    std::size_t size = 0;
    for (const Section &section : sections_)
        size += textOf(section).size();
    std::string out;
    out.reserve(size);
    for (const Section &section : sections_)
        out += textOf(section);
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
        const std::string_view text = textOf(section);
        const bool joins =
            section.owned
                ? run.empty()
                : piece.empty() && (run.empty() || run.data() + run.size() == text.data());
        const std::size_t held = run.size() + piece.size();
        if ((!joins || (held > 0 && held + text.size() > pieceSize)) && !handOn())
            return false;
        if (section.owned)
            piece += text;
        else
            run = run.empty() ? text : std::string_view(run.data(), run.size() + text.size());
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
    if (found_) {
        found_->valuesRead = false;
        std::vector<Value>().swap(found_->values);
    }
    section.own = std::string(textOf(section));
    section.owned = true;
    // Once most of the source is copies, the rest moves to a source of its
    // own: a file that is mostly one key is not held twice.
    unowned_ -= section.size;
    if (unowned_ < source_->size() / 2) {
        std::string rest;
        rest.reserve(unowned_);
        for (Section &other : sections_) {
            if (other.owned)
                continue;
            const std::size_t from = rest.size();
            rest += textOf(other);
            other.from = from;
        }
        source_ = std::make_shared<const std::string>(std::move(rest));
    }
    // The lines a change needs: what Wine reads each as, a value with the
    // lines its data goes on to.
    const std::string_view text = section.own;
    std::size_t pos = 0;
    while (pos < text.size()) {
        Line line{pos, Line::Other, 0};
        const SectionItem item = itemAt(text, pos, nullptr, section.isKey);
        pos = item.next;
        if (line.start == 0 && s > 0) {
            line.kind = Line::KeyLine;
        } else if (item.isValue) {
            line.kind = Line::ValueLine;
            line.nameKey = nameKey(nameOf(text.substr(line.start)));
        } else if (item.content.starts_with('#')) {
            line.kind = item.content.starts_with("#time=") ? Line::Time : Line::Option;
        }
        section.lines.push_back(line);
    }
    return section;
}

std::size_t Document::lineEnd(const Section &section, std::size_t i)
{
    return i + 1 < section.lines.size() ? section.lines[i + 1].start : section.own.size();
}

std::string_view Document::lineText(const Section &section, std::size_t i)
{
    const std::size_t start = section.lines[i].start;
    return std::string_view(section.own).substr(start, lineEnd(section, i) - start);
}

bool Document::isValueNamed(const Section &section, std::size_t i, std::u16string_view name,
                            std::uint64_t key)
{
    return section.lines[i].kind == Line::ValueLine && section.lines[i].nameKey == key &&
           compareNames(nameOf(lineText(section, i)), name) == 0;
}

void Document::replaceLine(Section &section, std::size_t i, std::string_view text)
{
    const std::size_t start = section.lines[i].start;
    const std::size_t length = lineEnd(section, i) - start;
    section.own.replace(start, length, text);
    if (text.size() == length)
        return; // a time stamp, mostly: nothing after it moves
    for (std::size_t j = i + 1; j < section.lines.size(); ++j)
        section.lines[j].start = section.lines[j].start - length + text.size();
}

void Document::insertLine(Section &section, std::size_t i, std::string_view text, Line::Kind kind,
                          std::uint64_t nameKey)
{
    const std::size_t start =
        i < section.lines.size() ? section.lines[i].start : section.own.size();
    section.own.insert(start, text);
    section.lines.insert(section.lines.begin() + std::ptrdiff_t(i), {start, kind, nameKey});
    for (std::size_t j = i + 1; j < section.lines.size(); ++j)
        section.lines[j].start += text.size();
}

void Document::eraseLines(Section &section, const std::vector<bool> &erased)
{
    // In one pass and in place, so that a key with many lines of one name
    // costs its size once, and no second copy of it.
    std::size_t size = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        if (erased[i])
            continue;
        const std::size_t start = section.lines[i].start;
        const std::size_t length = lineEnd(section, i) - start;
        std::memmove(section.own.data() + size, section.own.data() + start, length);
        section.lines[kept] = section.lines[i];
        section.lines[kept].start = size;
        size += length;
        ++kept;
    }
    section.own.resize(size);
    section.lines.resize(kept);
}

void Document::endDangling()
{
    // Hex data that ends the file in a backslash: Wine finds no next line and
    // reads the value as malformed, but would take the next line we add as its
    // continuation. Before anything is added after the last line, such a value
    // is written as what Wine read it as.
    Section &last = owned(sections_.size() - 1);
    const std::size_t i = last.lines.size() - 1;
    Value read;
    if (last.lines[i].kind == Line::ValueLine && readEntry(lineText(last, i), &read).wantsMore)
        replaceLine(last, i, formatValue(read));
}

const Document::Found &Document::find(const KeyPath &path) const
{
    if (found_ && found_->path == path)
        return *found_;
    std::u16string folded = foldCase(joinedPath(path));
    if (found_ && found_->folded == folded) {
        found_->path = path;
        return *found_;
    }
    Found found{path, std::move(folded)};
    // Keys sort right before their subkeys, so a key exists when a section's
    // path is it or one of its subkeys.
    found.exists = valid_ && found.folded.empty();
    for (std::size_t s = 1; valid_ && s < sections_.size(); ++s) {
        const Section &section = sections_[s];
        bool equal = false;
        if (!section.creates ||
            !(section.plain ? plainStartsWithKey(plainName(section), found.folded, equal)
                            : startsWithKey(section.path, found.folded)))
            continue;
        found.exists = true;
        if (section.isKey && (section.plain ? equal : section.path.size() == found.folded.size()))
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
        const std::string_view text = textOf(sections_[s]);
        lines += std::size_t(std::count(text.begin(), text.end(), '\n'));
    }
    merged.reserve(lines);
    for (std::size_t s : found.sections) {
        const std::string_view text = textOf(sections_[s]);
        Value value;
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
        const std::u16string path = pathOf(other);
        const std::size_t common = commonLevels(path, joined);
        if (common > fixed) {
            spelled.replace(fixed, common - fixed, path, fixed, common - fixed);
            fixed = common;
        }
    }
    Section section;
    section.isKey = true;
    section.creates = true;
    section.path = spelled;
    section.owned = true;
    const std::string name = escape(spelled, "[]");
    section.keyNameEnd = 1 + name.size();
    section.own = "[" + name + "] " + secondsText(now) + "\n";
    section.lines.push_back({0, Line::KeyLine});
    section.lines.push_back({section.own.size(), Line::Time});
    section.own += filetimeLines(now);
    // Keep Wine's blank line before every key.
    if (at == sections_.size()) {
        endDangling();
        Section &last = sections_.back();
        if (!last.own.ends_with('\n'))
            last.own += '\n';
        insertLine(last, last.lines.size(), "\n", Line::Other);
    } else {
        insertLine(section, section.lines.size(), "\n", Line::Other);
    }
    sections_.insert(sections_.begin() + std::ptrdiff_t(at), std::move(section));
    found_.reset();
    return at;
}

void Document::touch(const KeyPath &path, std::uint64_t now)
{
    const std::vector<std::size_t> sections = find(path).sections;
    found_->valuesRead = false;
    std::vector<Value>().swap(found_->values); // read again when asked for
    for (std::size_t s : sections) {
        Section &section = owned(s);
        replaceLine(section, 0,
                    section.own.substr(0, section.keyNameEnd + 1) + " " + secondsText(now) + "\n");
        std::size_t time = 1;
        while (time < section.lines.size() && section.lines[time].kind != Line::Time)
            ++time;
        if (time < section.lines.size())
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
    const Value value = given; // it may be one of the values read, which a change drops
    // The line that Wine would load last decides the value; change that one.
    const std::uint64_t key = nameKey(value.name);
    std::size_t found = npos;
    std::size_t line = 0;
    for (std::size_t s : std::vector<std::size_t>(find(path).sections)) {
        const Section &section = owned(s);
        for (std::size_t i = 0; i < section.lines.size(); ++i) {
            if (isValueNamed(section, i, value.name, key)) {
                found = s;
                line = i;
            }
        }
    }
    if (found != npos) {
        Section &section = sections_[found];
        Value current;
        readEntry(lineText(section, line), &current);
        if (current.type == value.type && current.data == value.data)
            return false;
        Value replaced = value;
        replaced.name = current.name; // an existing value keeps its name's case
        replaceLine(section, line, formatValue(replaced));
    } else {
        const std::size_t s = ensureSection(path, now);
        const bool last = s + 1 == sections_.size();
        Section &section = owned(s);
        // After the last value that sorts before it, else after the key's options.
        std::size_t at = 1;
        for (std::size_t i = 1; i < section.lines.size(); ++i) {
            const Line::Kind kind = section.lines[i].kind;
            if (kind == Line::Time || kind == Line::Option) {
                at = i + 1;
            } else if (kind == Line::ValueLine) {
                if (compareNames(nameOf(lineText(section, i)), value.name) > 0)
                    break;
                at = i + 1;
            }
        }
        if (at == section.lines.size()) {
            if (last)
                endDangling();
            if (!section.own.ends_with('\n'))
                section.own += '\n';
        }
        insertLine(section, at, formatValue(value), Line::ValueLine, key);
    }
    touch(path, now);
    return true;
}

bool Document::deleteValue(const KeyPath &path, std::u16string_view given, std::uint64_t now)
{
    if (!valid_)
        return false;
    const std::u16string name(given);
    const std::uint64_t key = nameKey(name);
    bool found = false;
    for (std::size_t s : std::vector<std::size_t>(find(path).sections)) {
        Section &section = owned(s);
        std::vector<bool> erased(section.lines.size());
        bool any = false;
        for (std::size_t i = 0; i < section.lines.size(); ++i) {
            erased[i] = isValueNamed(section, i, name, key);
            any = any || erased[i];
        }
        if (any)
            eraseLines(section, erased);
        found = found || any;
    }
    if (found)
        touch(path, now);
    return found;
}

} // namespace vexlo::winereg
