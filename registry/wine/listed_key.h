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
// answers with them: the document's listing of the key, found once, when the
// listing opens it, and each value read from it when it is asked for, into
// the caller's buffer. The calls of the listing, a value each, then neither
// look for the key nor list it again.
//
// What it guarantees: it answers only for the key it found, at the change
// count it found it at (see PendingUnit), and only while the document still
// has that listing (Document::listedAgain): after any change or fresh read
// of the file it answers for nothing, and the caller reads from the document.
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

    // Finds the values of `path` in `document`, which has that key.
    void read(const winereg::Document &document, PendingUnit::SharedPath path,
              std::uint64_t changes);
    // That key's values, when it holds them at that change count in
    // `document`; null else.
    const std::vector<winereg::Document::Listed> *values(const winereg::Document &document,
                                                         const PendingUnit::SharedPath &path,
                                                         std::uint64_t changes) const;
    void forget();

private:
    PendingUnit::SharedPath path_;
    std::uint64_t changes_ = 0;
    std::uint64_t listing_ = 0; // the document's, 0: none
};

} // namespace vexlo::wine
