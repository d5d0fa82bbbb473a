// SPDX-License-Identifier: MIT
#pragma once

#include "mdl_quorl.h"
#include "registry_store.h"
#include "url_history.h"

#include <cstdint>
#include <string>
#include <vector>

// The registry calls of the window's listing, for the benchmark and the tool
// that times the program against Wine's own.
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

} // namespace vexlo::bench
