#pragma once
// The process environment and descriptors. Local, never blocks.

#include <optional>
#include <string>

namespace trel::platform {

std::optional<std::string> environmentValue(const char* name);
// Whether a file descriptor is open (a query of its descriptor flags).
bool descriptorIsOpen(int fd);
// Notes which of the low descriptors (0…9) the parent handed us. Call first thing in main, before
// any queue, timer or connection exists: on Linux those take the lowest free descriptors, which
// would make a descriptor the parent never gave look open.
void noteInheritedDescriptors();
// Whether the parent handed us this descriptor (the live answer when nothing was noted or for
// descriptors above 9).
bool inheritedDescriptorIsOpen(int fd);
// The process's temporary directory, with a trailing "/".
std::string temporaryDirectory();

}  // namespace trel::platform
