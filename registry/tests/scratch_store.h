// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <memory>
#include <string>

namespace vexlo::testing {

// The platform's real store, with a key of its own to play in: on Windows the
// registry through advapi32, elsewhere a Wine user.reg in a temporary prefix.
// The destructor removes the key (and the prefix) again.
class ScratchStore
{
public:
    virtual ~ScratchStore() = default;

    // Under HKEY_CURRENT_USER; does not exist until something creates it.
    const std::string &path() const { return path_; }
    // The store every test works on.
    virtual RegistryStore &store() = 0;
    // A second store on the same registry, as another run of the program
    // would see it: what it reads has gone through permanent storage.
    virtual std::unique_ptr<RegistryStore> reopen() = 0;

protected:
    std::string path_;
};

std::unique_ptr<ScratchStore> makeScratchStore();

} // namespace vexlo::testing
