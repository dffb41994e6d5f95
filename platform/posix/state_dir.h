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

// Opens a state file for reading without following a link, and checks that it is a regular file
// owned by us. Returns the descriptor (the caller closes it).
Result<int> openStateFileForReading(const std::string& path);

// Writes a file by atomic replace: a 0600 temporary file beside it, fsync, rename.
Result<void> atomicWriteFile(const std::string& path, const std::string& contents);

}  // namespace trel::platform::posix
