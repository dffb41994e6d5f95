#include "platform/environment.h"

#include <fcntl.h>

#include <cstdlib>

namespace trel::platform {

std::optional<std::string> environmentValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool descriptorIsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

namespace {
constexpr int NOTED_DESCRIPTORS = 10;
bool noted = false;
bool inherited[NOTED_DESCRIPTORS] = {};
}  // namespace

void noteInheritedDescriptors() {
    for (int fd = 0; fd < NOTED_DESCRIPTORS; ++fd) inherited[fd] = descriptorIsOpen(fd);
    noted = true;
}

bool inheritedDescriptorIsOpen(int fd) {
    if (noted && fd >= 0 && fd < NOTED_DESCRIPTORS) return inherited[fd];
    return descriptorIsOpen(fd);
}

std::string temporaryDirectory() {
    std::string dir = environmentValue("TMPDIR").value_or("/tmp");
    if (dir.empty()) dir = "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace trel::platform
