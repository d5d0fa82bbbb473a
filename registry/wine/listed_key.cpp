// SPDX-License-Identifier: MIT
#include "listed_key.h"

#include "registry_text.h"

#include <algorithm>
#include <string>

namespace vexlo::wine {

void ListedKey::read(const winereg::Document &document, PendingUnit::SharedPath path,
                     std::uint64_t changes)
{
    forget();
    const std::vector<winereg::Document::Listed> &values = document.listed(*path);
    values_.reserve(values.size());
    // Room for the most each can take (three bytes a unit of a name or a
    // byte of data), in a buffer that is not cleared first: what is not
    // written of it is never touched.
    std::size_t room = 0;
    for (const winereg::Document::Listed &value : values)
        room += 3 * value.name.size() + winereg::lines::stringRoom(value.entry);
    text_ = std::make_unique_for_overwrite<char[]>(room);
    char *const start = text_.get();
    char *o = start;
    std::string converted;
    winereg::Value other; // data that is no string Wine reads as one
    for (const winereg::Document::Listed &value : values) {
        Entry entry;
        winereg::toUtf8(value.name, converted);
        entry.nameAt = std::size_t(o - start);
        entry.nameSize = converted.size();
        o = std::copy(converted.begin(), converted.end(), o);
        entry.dataAt = std::size_t(o - start);
        // As the store reads a value alone: a string straight to UTF-8.
        if (const std::size_t size =
                winereg::lines::writeString(value.entry, value.dataAt, entry.type, o);
            size != std::string::npos) {
            o += size;
            entry.unterminated = size > 0 && o[-1] != '\0';
        } else {
            winereg::lines::readEntry(value.entry, &other);
            entry.type = other.type;
            if (winereg::isStringType(other.type)) {
                winereg::utf8OfBytes(other.data, converted);
                o = std::copy(converted.begin(), converted.end(), o);
                entry.unterminated = !converted.empty() && converted.back() != '\0';
            } else {
                o = std::copy(other.data.begin(), other.data.end(), o);
            }
        }
        entry.dataSize = std::size_t(o - start) - entry.dataAt;
        values_.push_back(entry);
    }
    path_ = std::move(path);
    changes_ = changes;
}

bool ListedKey::holds(const PendingUnit::SharedPath &path, std::uint64_t changes) const
{
    return path_ && changes == changes_ && (path == path_ || winereg::samePath(*path, *path_));
}

ListedKey::Value ListedKey::at(std::size_t index) const
{
    const Entry &entry = values_[index];
    const std::string_view text(text_.get(), entry.dataAt + entry.dataSize);
    return {entry.type, text.substr(entry.nameAt, entry.nameSize),
            text.substr(entry.dataAt, entry.dataSize), entry.unterminated};
}

void ListedKey::forget()
{
    path_.reset();
    std::vector<Entry>().swap(values_);
    text_.reset();
}

} // namespace vexlo::wine
