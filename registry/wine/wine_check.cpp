// SPDX-License-Identifier: MIT
#include "wine_check.h"

#include "wine_server.h"

namespace vexlo::wine {

bool WineCheck::holds()
{
    // A no is kept too, as 0, until forget().
    if (held_ < 0)
        held_ = serverHolds(prefix_, ops_) ? 1 : 0;
    return held_ == 1;
}

bool WineCheck::holdsNow(std::string *base) const
{
    // This may contradict held_ when a server started or exited since.
    return serverHolds(prefix_, ops_, base);
}

} // namespace vexlo::wine
