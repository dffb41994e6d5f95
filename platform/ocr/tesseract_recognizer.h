#pragma once
// The text recognizer of this machine: tesseract with the language data Debian installs. The
// engine lives in a module beside the program (trel-ocr-engine.so), loaded on the first
// recognition so that start-up stays free of its libraries.

#include <memory>
#include <string>

#include "platform/text_recognizer.h"

namespace trel::platform::ocr {

// The engine module beside the running program, loaded once per process. A module that is
// missing or cannot be loaded makes every recognition fail. Engine instances are made per
// request, so the recognizer may be shared between threads.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer();

// The engine module at `modulePath`, which must be absolute (anything else fails every
// recognition): for programs that do not sit beside the module.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer(std::string modulePath);

}  // namespace trel::platform::ocr
