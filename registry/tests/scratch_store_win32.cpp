// SPDX-License-Identifier: MIT
#include "scratch_store.h"

#include "advapi32_store.h"

#include <windows.h>

#include <cstdio>
#include <random>

namespace vexlo::testing {

namespace {

constexpr const char *parentPath = "Software\\VexloTest";

class Advapi32ScratchStore final : public ScratchStore
{
public:
    Advapi32ScratchStore()
    {
        std::random_device random;
        char name[32];
        std::snprintf(name, sizeof name, "%08x%08x", random(), random());
        path_ = std::string(parentPath) + "\\" + name;
    }

    ~Advapi32ScratchStore() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
        // Fails, as it should, while other runs still have keys under it.
        RegDeleteKeyA(HKEY_CURRENT_USER, parentPath);
    }

    RegistryStore &store() override { return store_; }
    std::unique_ptr<RegistryStore> reopen() override { return std::make_unique<Advapi32Store>(); }

    EnumerationOrder order() const override
    {
        // Wine's ntdll has this export; Windows' has not. Wine's server keeps
        // a key's values sorted by name; Windows keeps them as created.
        if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
            return EnumerationOrder::byName;
        return EnumerationOrder::creation;
    }

private:
    Advapi32Store store_;
};

} // namespace

std::unique_ptr<ScratchStore> makeScratchStore()
{
    return std::make_unique<Advapi32ScratchStore>();
}

} // namespace vexlo::testing
