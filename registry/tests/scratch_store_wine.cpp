// SPDX-License-Identifier: MIT
#include "scratch_store.h"

#include "user_reg_store.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vexlo::testing {

namespace {

class UserRegScratchStore final : public ScratchStore
{
public:
    UserRegScratchStore()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexlo-store-XXXXXX");
        // mkdtemp writes the unique name over the X's in place, so the prefix can be taken from
        // pattern only after this call.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        prefix_ = pattern;
        // A fixed key name is enough, as each scratch store has a prefix directory of its own.
        path_ = "Software\\VexloTest\\Scratch";
        store_ = std::make_unique<UserRegStore>(prefix_);
    }

    ~UserRegScratchStore() override
    {
        // Members outlive the destructor's body, so without this the store would be destroyed
        // after its prefix had gone.
        store_.reset();
        std::error_code ignored;
        // With an error_code a failed removal is not thrown, which in a destructor would end the
        // test program.
        std::filesystem::remove_all(prefix_, ignored);
    }

    RegistryStore &store() override { return *store_; }
    std::unique_ptr<RegistryStore> reopen() override
    {
        return std::make_unique<UserRegStore>(prefix_);
    }

private:
    std::filesystem::path prefix_;
    std::unique_ptr<UserRegStore> store_;
};

} // namespace

std::unique_ptr<ScratchStore> makeScratchStore()
{
    return std::make_unique<UserRegScratchStore>();
}

} // namespace vexlo::testing
