// SPDX-License-Identifier: MIT
#pragma once

#include "registry_document.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexlo::wine {

// The changes made through the store that the file does not have yet, and
// the unit they are made in.
//
// What it guarantees:
// - Every change is made in the document at once, and kept until it is
//   written or dropped; on a fresh read of the file each kept change is made
//   again on top, and one the file has already is no longer kept.
// - A unit's changes all carry the unit's time (one action, one time); a
//   change outside a unit, the time it was made.
// - A unit's changes go on a file read again only while its basis still
//   holds there; once it no longer does, they are dropped and the unit is
//   marked gone, which its end reports.
// - The change count grows with every change made and every fresh read that
//   the caller counts, so that an equal count means the same data.
//
// It knows nothing of files or of Wine: what it makes, it makes in the
// document it is given, and it fails at nothing.
class PendingUnit
{
public:
    // Handles of the same key share its path with the changes made through them.
    using SharedPath = std::shared_ptr<const winereg::KeyPath>;
    // One change not yet in the file.
    struct Change
    {
        enum Kind
        {
            CreateKey,
            SetValue,
            DeleteValue
        } kind;
        SharedPath path; // the key's, shared with its handle and the changes made through it
        // SetValue: the value as the routine gave it, its name in UTF-8 and
        // a string's data too (its bytes as given, NUL and all), made into
        // the registry's UTF-16 where it is applied: a unit of thousands
        // keeps each text once, at half the size, with no buffer for a
        // short name. DeleteValue: its name.
        std::string name;
        std::uint32_t type = 0;
        std::string data;
        std::uint64_t time = 0; // when it was made, the key's time stamp
    };

    // Makes `change` in `document`, at the unit's time or at now(), and
    // keeps it; false when it changes nothing (and is not kept).
    bool make(winereg::Document &document, Change change,
              const std::function<std::uint64_t()> &now);
    // The kept changes made again on a fresh read: one that changes nothing
    // goes, except in a document that is no registry, where they wait.
    void reapply(winereg::Document &document);
    // Inside a unit, on a file read again at its write: its changes made
    // again only while its basis holds there (else the unit is gone and
    // they are dropped). Whether any is left to write.
    bool reapplyForWrite(winereg::Document &document);
    bool empty() const { return changes_.empty(); }
    // Written, or dropped.
    void clear() { changes_.clear(); }

    std::uint64_t count() const { return count_; }
    // A fresh read of the file, or changes dropped, counted.
    void countRead() { ++count_; }

    bool inUnit() const { return unit_.has_value(); }
    // Begins a unit at `time` and asks `basis`, as a unit already (the
    // basis reads the file through the store); no unit when it does not
    // hold. Units do not nest: false inside one.
    bool begin(const std::function<bool()> &basis, std::uint64_t time);
    // Ends the unit: whether it was gone.
    bool end();

private:
    static bool apply(winereg::Document &document, const Change &change);
    // The change's value as the document takes it, in a buffer kept from
    // change to change.
    static const winereg::Value &valueOf(const Change &change);

    // A unit at work, on the file as it was when its basis was asked (the
    // file read last: nothing reads it again until the unit's end).
    struct Unit
    {
        std::function<bool()> basis;
        std::uint64_t time = 0; // of every change it makes
        bool gone = false;      // the basis no longer held where the write was decided
    };
    std::vector<Change> changes_; // not in the file yet
    std::optional<Unit> unit_;
    std::uint64_t count_ = 1; // reads of the file and changes made, counted
};

} // namespace vexlo::wine
