// SPDX-License-Identifier: MIT
// The benchmark's floor of the program's delete of the first history entry
// (vexlo_peer_tool delete-first): the same job with the least work, in a
// process of its own as the program's delete runs in one, on
// $WINEPREFIX/user.reg, and none of the registry library's code: the listing,
// the renumbered key and the durable replace of delete_first.h.
#include "delete_first.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    const char *prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix) {
        std::fprintf(stderr, "vexlo_delete_floor: WINEPREFIX is not set\n");
        return 2;
    }
    const std::string failed = vexlo::bench::deleteFirst(prefix, true);
    if (failed.empty())
        return 0;
    std::fprintf(stderr, "vexlo_delete_floor: %s\n", failed.c_str());
    return 1;
}
