// SPDX-License-Identifier: MIT
#pragma once

#include "mdl_quorl.h"
#include "registry_store.h"

#include <string>
#include <string_view>
#include <vector>

// Where the browser keeps the addresses of its Location list: one REG_SZ value
// per address, named URL_1, URL_2, ... in an unbroken run. List position k
// stands for the value named valueName(k + 1).
//
// The browser reads URL_1, URL_2, ... until a number is missing; a key may
// hold other values beside that run (other names, other types, numbers past
// a gap), which are no addresses and which nothing here writes.
namespace vexlo::urlHistory {

inline constexpr KeyHandle root = HKEY_CURRENT_USER;
inline constexpr std::string_view keyPath = "Software\\Netscape\\Netscape Navigator\\URL History";

// "URL_" and the entry number in decimal, no blank and no leading zeros.
inline std::string valueName(int entryNumber)
{
    return "URL_" + std::to_string(entryNumber);
}

// The entry number of a value named as valueName names them, compared as the
// registry compares names ("url_3" is 3); 0 for any other name (URL_0,
// URL_01, URL_+1, "URL_1 ", a number past 999999999).
int entryNumber(std::string_view name);

// The history as the window lists it: of every value EnumValue reads from
// index 0 on until "Not Found", whatever their order, the texts of URL_1,
// URL_2, ... up to the first number that is missing, is not REG_SZ or comes
// twice. Empty texts are entries. The reads are one
// declared listing of the store; `mark`, when given, gets the store's mark of
// it (RegistryStore::endListing).
std::vector<std::string> read(RegistryStore &store, std::uint64_t *mark = nullptr);

} // namespace vexlo::urlHistory
