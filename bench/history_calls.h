// SPDX-License-Identifier: MIT
#pragma once

#include "mdl_quorl.h"
#include "registry_store.h"
#include "url_history.h"

#include <cstdint>
#include <string>
#include <vector>

// The registry calls of the window's listing and of its delete of the first
// entry, for the benchmarks.
namespace vexlo::bench {

// The history as the window's start reads it: EnumValue from index 0 until
// "Not Found", made into the run URL_1, URL_2, ... of texts.
inline std::vector<std::string> listHistory(RegistryStore &store)
{
    return urlHistory::read(store);
}

// The registry calls that the window's delete of the first of `list` makes:
// every later entry one number lower, then the top value deleted. No unit of
// its own: the caller says where it begins and ends.
inline void renumberWithoutFirst(RegistryStore &store, const std::vector<std::string> &list)
{
    const int n = int(list.size());
    for (int p = 1; p < n; ++p)
        mdlQuorl::SetValue(store, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(p),
                           REG_SZ, list[std::size_t(p)]);
    mdlQuorl::DeleteValue(store, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(n));
}

} // namespace vexlo::bench
