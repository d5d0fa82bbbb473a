// SPDX-License-Identifier: MIT
#pragma once

#include "mdl_quorl.h"
#include "registry_store.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vexlo::testing {

// A file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `ops`, except that the file system refuses O_TMPFILE, as some do.
inline UserRegStore::FileOps
withoutTmpfile(UserRegStore::FileOps ops = UserRegStore::FileOps::system())
{
    ops.openAt = [open = ops.openAt](int dir, const char *path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return open(dir, path, flags, mode);
    };
    return ops;
}

// The data of the URL history key's values, read as the window reads them.
inline std::vector<std::string> listHistory(RegistryStore &store)
{
    std::vector<std::string> addresses;
    for (std::int32_t i = 0;; ++i) {
        mdlQuorl::EnumResult r =
            mdlQuorl::EnumValue(store, urlHistory::root, urlHistory::keyPath, i);
        if (r.data == mdlQuorl::notFound)
            return addresses;
        addresses.push_back(r.data);
    }
}

// The window's delete of the entry at `position` of `listed`, as one unit
// whose basis is that the key still lists as `listed`: every later entry one
// number lower, then the top value deleted. What the unit's end said;
// changedMeanwhile, too, when the basis failed at its start.
inline StoreTrouble deleteEntry(RegistryStore &store, const std::vector<std::string> &listed,
                                std::size_t position)
{
    if (!store.beginUnit([&] { return listHistory(store) == listed; }))
        return {StoreTrouble::Kind::changedMeanwhile};
    for (std::size_t p = position + 1; p < listed.size(); ++p)
        mdlQuorl::SetValue(store, urlHistory::root, urlHistory::keyPath,
                           urlHistory::valueName(static_cast<int>(p)), REG_SZ, listed[p]);
    mdlQuorl::DeleteValue(store, urlHistory::root, urlHistory::keyPath,
                          urlHistory::valueName(static_cast<int>(listed.size())));
    return store.endUnit([] {});
}

// A Wine prefix of each test's own, in a new temporary folder that is removed
// with all it holds, and what the tests of the user.reg store read back.
class PrefixTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vexlo-prefix-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        prefix = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(prefix); }

    std::filesystem::path file() const { return prefix / "user.reg"; }
    void write(const std::string &text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string read() const { return readFile(file()); }
    // What the folder holds besides user.reg and Wine's wineserver file: a
    // temporary file that a write left behind.
    std::vector<std::filesystem::path> leftovers() const
    {
        std::vector<std::filesystem::path> others;
        for (const auto &entry : std::filesystem::directory_iterator(prefix))
            if (entry.path().filename() != "user.reg" && entry.path().filename() != "wineserver")
                others.push_back(entry.path());
        return others;
    }
    static std::vector<std::string> list(RegistryStore &store) { return listHistory(store); }
    static StoreTrouble deleteEntry(RegistryStore &store, const std::vector<std::string> &listed,
                                    std::size_t position)
    {
        return testing::deleteEntry(store, listed, position);
    }

    std::filesystem::path prefix;
};

} // namespace vexlo::testing
