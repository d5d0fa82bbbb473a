// SPDX-License-Identifier: MIT
#include "pending_unit.h"

#include <utility>

namespace vexlo::wine {

bool PendingUnit::apply(winereg::Document &document, const Change &change)
{
    switch (change.kind) {
    case Change::CreateKey:
        return document.createKey(*change.path, change.time);
    case Change::SetValue:
        return document.setValue(*change.path, change.value, change.time);
    case Change::DeleteValue:
        return document.deleteValue(*change.path, change.value.name, change.time);
    }
    return false;
}

bool PendingUnit::make(winereg::Document &document, Change change,
                       const std::function<std::uint64_t()> &now)
{
    change.time = unit_ ? unit_->time : now();
    if (!apply(document, change))
        return false;
    ++count_;
    changes_.push_back(std::move(change));
    return true;
}

void PendingUnit::reapply(winereg::Document &document)
{
    std::erase_if(changes_, [&document](const Change &change) {
        return !apply(document, change) && document.valid();
    });
}

bool PendingUnit::reapplyForWrite(winereg::Document &document)
{
    // The unit was worked out from a file that is gone: only while what it
    // was based on still holds do its changes go on top of the new one.
    if (!unit_->basis()) {
        unit_->gone = true;
        changes_.clear();
        return false;
    }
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
    const bool gone = unit_ && unit_->gone;
    unit_.reset();
    return gone;
}

} // namespace vexlo::wine
