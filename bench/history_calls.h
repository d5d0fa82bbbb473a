// SPDX-License-Identifier: MIT
#pragma once

#include "mdl_quorl.h"
#include "registry_store.h"
#include "url_history.h"

#include <cstdint>
#include <string>
#include <vector>

// The registry calls of the window's listing and of its delete of the first
// entry, for the benchmark and the tool that times them against Wine's own.
namespace vexlo::bench {

// The history as the window's start reads it: EnumValue from index 0 until "Not Found".
inline std::vector<std::string> listHistory(RegistryStore &store)
{
    std::vector<std::string> list;
    for (std::int32_t index = 0;; ++index) {
        mdlQuorl::EnumResult value =
            mdlQuorl::EnumValue(store, urlHistory::root, urlHistory::keyPath, index);
        if (value.data == mdlQuorl::notFound)
            return list;
        list.push_back(std::move(value.data));
    }
}

// What the window writes to delete the first of the entries it listed, as
// one unit: every later entry one number lower, then the top value deleted.
// What the unit's end said.
inline StoreTrouble deleteFirst(RegistryStore &store, const std::vector<std::string> &list)
{
    if (!store.beginUnit([&] { return listHistory(store) == list; }))
        return {StoreTrouble::Kind::changedMeanwhile};
    const int n = int(list.size());
    for (int p = 1; p < n; ++p)
        mdlQuorl::SetValue(store, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(p),
                           REG_SZ, list[std::size_t(p)]);
    mdlQuorl::DeleteValue(store, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(n));
    return store.endUnit([] {});
}

} // namespace vexlo::bench
