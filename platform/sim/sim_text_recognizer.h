#pragma once
// Text recognition on the simulated Mac: the world answers for the images it declares readings
// of; every other image goes to the real engine of this machine.

#include <memory>

#include "platform/sim/transport.h"
#include "platform/text_recognizer.h"

namespace trel::platform::sim {

std::unique_ptr<TextRecognizer> makeSimTextRecognizer(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
