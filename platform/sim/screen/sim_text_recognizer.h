#pragma once
// Text recognition on the simulated Mac: the world answers for the images it declares readings
// of, and for crops and scaled renders of them; every other image goes to the real engine of this
// machine. The world may also make recognition take time, fail per level, and name the languages
// it reads; and it gives the user's preferred languages.

#include <memory>

#include "platform/locale.h"
#include "platform/sim/transport.h"
#include "platform/text_recognizer.h"

namespace trel::platform::sim {

std::unique_ptr<TextRecognizer> makeSimTextRecognizer(std::shared_ptr<Transport> transport);
std::unique_ptr<UserLocale> makeSimUserLocale(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
