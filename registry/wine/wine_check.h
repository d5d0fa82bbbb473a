// SPDX-License-Identifier: MIT
#pragma once

#include "file_ops.h"

#include <filesystem>
#include <string>
#include <utility>

namespace vexlo::wine {

// Whether a wineserver holds the prefix, as the store asks it: at most once
// per routine. A routine (a key's open, its one operation, its close; a
// unit's end; a finish) starts and ends with forget(), and every question
// asked between gets the first answer, so that a change and its write are
// decided on the same answer and the server's folders are looked through
// once, not once per value. wine_server.h says how the answer is found.
//
// It changes nothing and keeps nothing but that answer.
class WineCheck
{
public:
    // `ops` must outlive this check.
    WineCheck(std::filesystem::path prefix, const files::FileOps &ops)
        : prefix_(std::move(prefix)), ops_(ops)
    {}

    // Whether a server held the prefix when this routine first asked.
    bool holds();
    // The next holds() asks the server again.
    void forget() { held_ = -1; }
    // Asked now, whatever this routine asked before: whether a server holds
    // the prefix, and *base, the TMPDIR it was started with (see
    // wine_server.h). The routine's answer stays as it was.
    bool holdsNow(std::string *base) const;

private:
    std::filesystem::path prefix_;
    const files::FileOps &ops_;
    int held_ = -1; // the routine's answer; -1 when not asked yet
};

} // namespace vexlo::wine
