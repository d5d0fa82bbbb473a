// SPDX-License-Identifier: MIT
#include "listed_key.h"

#include "registry_text.h"

#include <algorithm>
#include <string>

namespace vexlo::wine {

std::size_t ListedKey::room(const winereg::Document::Listed &value)
{
    // The name is read from the entry too, and its UTF-8 is no longer
    // than what it was read from, as the data's is.
    return winereg::lines::stringRoom(value.entry);
}

ListedKey::Value ListedKey::readOne(const winereg::Document::Listed &value, char *out,
                                    Scratch &scratch)
{
    Value read;
    // A name of ASCII, as most are, is its units as bytes.
    char *o = out;
    if (std::all_of(value.name.begin(), value.name.end(), [](char16_t c) { return c < 0x80; })) {
        o = std::transform(value.name.begin(), value.name.end(), o,
                           [](char16_t c) { return char(c); });
    } else {
        winereg::toUtf8(value.name, scratch.converted);
        o = std::copy(scratch.converted.begin(), scratch.converted.end(), o);
    }
    read.name = std::string_view(out, std::size_t(o - out));
    char *const data = o;
    // A string straight to UTF-8, else the data as readEntry reads it.
    if (const std::size_t size =
            winereg::lines::writeString(value.entry, value.dataAt, read.type, o, value.lineSize);
        size != std::string::npos) {
        o += size;
    } else {
        winereg::Value &other = scratch.other;
        winereg::lines::readEntry(value.entry, &other);
        read.type = other.type;
        if (winereg::isStringType(other.type)) {
            winereg::utf8OfBytes(other.data, scratch.converted);
            o = std::copy(scratch.converted.begin(), scratch.converted.end(), o);
            read.unterminated = o > data && o[-1] != '\0';
        } else {
            o = std::copy(other.data.begin(), other.data.end(), o);
        }
    }
    read.data = std::string_view(data, std::size_t(o - data));
    return read;
}

void ListedKey::read(const winereg::Document &document, PendingUnit::SharedPath path,
                     std::uint64_t changes)
{
    document.listed(*path, &listing_);
    path_ = std::move(path);
    changes_ = changes;
}

const std::vector<winereg::Document::Listed> *ListedKey::values(const winereg::Document &document,
                                                                const PendingUnit::SharedPath &path,
                                                                std::uint64_t changes) const
{
    if (!path_ || changes != changes_ || (path != path_ && !winereg::samePath(*path, *path_)))
        return nullptr;
    return document.listedAgain(listing_);
}

void ListedKey::forget()
{
    path_.reset();
    listing_ = 0;
}

} // namespace vexlo::wine
