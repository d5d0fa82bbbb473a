// SPDX-License-Identifier: MIT
#include "scratch_store.h"

#include "advapi32_store.h"

#include <windows.h>

#include <cstdio>
#include <random>

namespace vexlo::testing {

namespace {

class Advapi32ScratchStore final : public ScratchStore
{
public:
    Advapi32ScratchStore()
    {
        // Straight under Software, which nobody deletes: a parent shared by
        // the tests that run in parallel, removed by whichever ends first,
        // made another's create fail with keyDeleted. The process id keeps
        // the names of tests that run at the same time apart, the random part
        // keeps a key that a crashed run left behind from being met again.
        std::random_device random;
        char name[64];
        std::snprintf(name, sizeof name, "Software\\VexloTest-%lx-%08x%08x",
                      static_cast<unsigned long>(GetCurrentProcessId()), random(), random());
        path_ = name;
    }

    // Removes the key and everything under it; nothing else.
    ~Advapi32ScratchStore() override { RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str()); }

    RegistryStore &store() override { return store_; }
    std::unique_ptr<RegistryStore> reopen() override { return std::make_unique<Advapi32Store>(); }

private:
    Advapi32Store store_;
};

} // namespace

std::unique_ptr<ScratchStore> makeScratchStore()
{
    return std::make_unique<Advapi32ScratchStore>();
}

} // namespace vexlo::testing
