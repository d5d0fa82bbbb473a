// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The least that listing the browser's history needs, as the benchmark's
// floor for the store's read: it shares no code with the store's parser.
namespace vexlo::bench {

struct ScannedHistory
{
    std::vector<std::string> entries; // the data of each value, UTF-8
    std::string error;                // empty when the key was read
};

// Finds the URL History key's line in the text of a user.reg and decodes
// only the value lines of its section, as the window lists them: the data of
// each value in natural name order (URL_2 before URL_10), a later value of
// the same name winning, strings decoded as Wine reads them (its escapes,
// raw UTF-8) and given as UTF-8 of their UTF-16 units, a lone surrogate as
// U+FFFD. No key gives no entries. Only string values (REG_SZ) are decoded:
// any other value line, or one that is not closed, is an error.
ScannedHistory scanHistory(std::string_view userReg);

} // namespace vexlo::bench
