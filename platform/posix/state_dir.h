#pragma once
// The per-user directory for state files: $XDG_RUNTIME_DIR when set, else a private directory
// under the temporary directory. Created 0700; an existing one must be a directory we own with
// no access for others, never followed through a symbolic link.

#include <string>

#include "platform/result.h"

namespace trel::platform::posix {

Result<std::string> userStateDirectory();
// The same directory's path, without creating or checking anything.
std::string userStateDirectoryPath();

// Whether `dir` is, itself and not through a link, a directory we own with mode 0700: the only
// kind in which a socket found at a default path can be trusted to be one of ours.
bool isPrivateDirectory(const std::string& dir);

// Opens a state file for reading without following a link, and checks that it is a regular file
// owned by us. Returns the descriptor (the caller closes it).
Result<int> openStateFileForReading(const std::string& path);

// Writes a file by atomic replace: a 0600 temporary regular file beside it, created exclusively
// (never through a link, never something already there), fsync, rename.
Result<void> atomicWriteFile(const std::string& path, const std::string& contents);

}  // namespace trel::platform::posix
