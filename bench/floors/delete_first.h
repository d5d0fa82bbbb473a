// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace vexlo::bench {

// The least work of deleting the first history entry of FOLDER/user.reg, in
// one pass: with `list`, every value of the key unescaped in number order
// first (what the window shows before its user can press delete); then the
// key written renumbered (URL_k takes URL_k+1's escaped data as it stands,
// the last value goes, the key's time is now) with the rest of the file
// copied, and the file replaced durably: a temporary file beside it, fsync,
// rename over it, fsync of the folder. Empty when done, else what failed.
std::string deleteFirst(const std::string &folder, bool list);

// The least of a durable write, which the benchmark's own rewrite of a whole
// file shares: every byte of `text` written to `fd`; an fsync of `folder`, so
// that a new name in it survives a crash.
bool writeAll(int fd, std::string_view text);
bool syncFolder(const std::string &folder);

} // namespace vexlo::bench
