#pragma once
// permcheck and permrequest: the state of the privacy permissions, and the system's prompts.

#include <string>

namespace trel::cli {

std::string permMicStatus();
std::string permScreenStatus();
std::string permAxStatus();
std::string permInputStatus();

void runPermCheck();
void runPermRequest(const std::string& kind);

}  // namespace trel::cli
