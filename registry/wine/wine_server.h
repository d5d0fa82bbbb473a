// SPDX-License-Identifier: MIT
#pragma once

#include "file_ops.h"

#include <filesystem>
#include <string>

namespace vexlo::wine {

// Whether a running wineserver has the prefix loaded. Such a server keeps the
// registry in memory and writes it over user.reg when it next saves, so any
// change made to the file meanwhile is lost.
//
// Looked up two ways. First as Wine finds its own server: in the folder
// BASE/NAME/server-DEV-INODE (DEV and INODE those of the prefix folder, in
// hex), where BASE is $TMPDIR when set and /tmp (Debian's wine keeps its
// server under $TMPDIR; upstream Wine and a server started without TMPDIR
// under /tmp, so both are looked at), and NAME is what the prefix's file
// "wineserver" names (Debian) or .wine-UID (upstream). A live server holds a
// write lock on byte 0 of the file "lock" there.
//
// Only folders that Wine itself would accept count: real folders, not links,
// owned by the user and closed to everyone else. Nothing is followed through a
// link below BASE, and nothing blocks: a FIFO or device planted in place of a
// folder or the lock file is passed over.
//
// Then, for a server started with another TMPDIR than ours, whose folder is
// in a BASE we cannot know: among the user's own processes, a wineserver
// whose working folder (/proc/PID/cwd, where the server stays from its start)
// is named server-DEV-INODE, even after that folder was removed under it.
// Only the names the links give are compared; nothing is opened through them.
// Without /proc, only the first way is left. A server holds its lock for as
// long as it runs, unless locks do not work where its folder is, and then
// listens on a socket bound to the name "socket" in it: when no socket of
// this network (/proc/net/unix) has that name, only the processes holding a
// POSIX lock (/proc/locks) are looked at, not every process. So a server in
// another network namespace on a file system without locks is not seen;
// one in another process namespace is not seen either way.
//
// Every look goes through `ops`. A look that fails counts as no server.
//
// When it holds and `base` is given, *base is the BASE the server was found
// in, the TMPDIR it was started with, as `wineserver -k` must be given it to
// find the server (empty when the folder's place cannot be told).
bool serverHolds(const std::filesystem::path &prefix, const files::FileOps &ops,
                 std::string *base = nullptr);

} // namespace vexlo::wine
