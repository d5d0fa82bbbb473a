// SPDX-License-Identifier: MIT
#pragma once

#include "pending_unit.h"
#include "registry_document.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::wine {

// The values of the key that a declared listing reads, as RegEnumValueA
// answers with them: each name and each data read from the document once,
// one after another into one buffer, when the listing opens the key. The
// calls of the listing, a value each, then copy what is there.
//
// What it guarantees: it answers only for the key it read, at the change
// count it read it at (see PendingUnit): after any change or fresh read of
// the file it answers for nothing, and the caller reads from the document.
class ListedKey
{
public:
    struct Value
    {
        std::uint32_t type = 0;
        std::string_view name;     // UTF-8
        std::string_view data;     // a string's as UTF-8 with its NUL, as the store gives it
        bool unterminated = false; // a string that its data does not end with a NUL
    };

    // One value as RegEnumValueA gives it, read from its entry in the
    // document: its name and then its data written at `out`, which has room
    // for room(value) bytes. `scratch` keeps its buffers from call to call.
    struct Scratch
    {
        std::string converted;
        winereg::Value other; // data that is no string Wine reads as one
    };
    static std::size_t room(const winereg::Document::Listed &value);
    static Value readOne(const winereg::Document::Listed &value, char *out, Scratch &scratch);

    // Reads the values of `path` in `document`, which has that key.
    void read(const winereg::Document &document, PendingUnit::SharedPath path,
              std::uint64_t changes);
    // Whether it holds that key's values at that change count.
    bool holds(const PendingUnit::SharedPath &path, std::uint64_t changes) const;
    std::size_t size() const { return values_.size(); }
    // Valid until the next read or forget.
    const Value &at(std::size_t index) const { return values_[index]; }
    void forget();

private:
    PendingUnit::SharedPath path_;
    std::uint64_t changes_ = 0;
    std::unique_ptr<char[]> text_; // every name and data, one after another
    std::vector<Value> values_;    // viewing text_
};

} // namespace vexlo::wine
