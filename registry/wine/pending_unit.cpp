// SPDX-License-Identifier: MIT
#include "pending_unit.h"

#include "registry_text.h"

#include <utility>

namespace vexlo::wine {

const winereg::Value &PendingUnit::valueOf(const Change &change)
{
    // One buffer for each thread: the reference returned holds only until the next call on the
    // same thread overwrites it.
    thread_local winereg::Value value;
    winereg::fromUtf8(change.name, value.name);
    value.type = change.type;
    if (winereg::isStringType(change.type))
        winereg::bytesOfUtf8(change.data, value.data);
    else
        value.data.assign(change.data.begin(), change.data.end());
    return value;
}

bool PendingUnit::apply(winereg::Document &document, const Change &change)
{
    switch (change.kind) {
    case Change::CreateKey:
        return document.createKey(*change.path, change.time);
    case Change::SetValue:
        return document.setValue(*change.path, valueOf(change), change.time);
    case Change::DeleteValue:
        return document.deleteValue(*change.path, valueOf(change).name, change.time);
    }
    return false;
}

bool PendingUnit::make(winereg::Document &document, Change change,
                       const std::function<std::uint64_t()> &now)
{
    // Inside a unit now() is not called, and a time the caller put in the change is overwritten.
    change.time = unit_ ? unit_->time : now();
    if (!apply(document, change))
        return false;
    ++count_;
    changes_.push_back(std::move(change));
    return true;
}

void PendingUnit::reapply(winereg::Document &document)
{
    // apply() gives false both for a change the file has already and for a document that is not
    // valid; valid() tells them apart, so only the first kind is dropped.
    std::erase_if(changes_, [&document](const Change &change) {
        return !apply(document, change) && document.valid();
    });
}

// Needs a unit at work, as unit_ is read without a test.
bool PendingUnit::reapplyForWrite(winereg::Document &document)
{
    // The unit was worked out from a file that is gone: only while what it
    // was based on still holds do its changes go on top of the new one.
    if (!unit_->basis()) {
        unit_->gone = true;
        changes_.clear();
        return false;
    }
    // Unlike in reapply(), a document that is not valid refuses each change here, so the list
    // empties and nothing is left to write.
    std::erase_if(changes_, [&document](const Change &change) { return !apply(document, change); });
    return !changes_.empty();
}

bool PendingUnit::begin(const std::function<bool()> &basis, std::uint64_t time)
{
    if (unit_)
        return false;
    unit_ = Unit{basis, time};
    if (unit_->basis())
        return true;
    unit_.reset();
    return false;
}

bool PendingUnit::end()
{
    // Read before the reset destroys the flag; false when there is no unit.
    const bool gone = unit_ && unit_->gone;
    unit_.reset();
    return gone;
}

} // namespace vexlo::wine
