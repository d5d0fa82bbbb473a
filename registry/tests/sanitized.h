// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo::testing {

// Whether the tests are built with AddressSanitizer (build.sh test-sanitized):
// it reserves terabytes of address space for its shadow and slows every
// access, so what a test says of costs and timing does not hold there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

} // namespace vexlo::testing
