#pragma once
// The text recognizer of this machine: tesseract with the language data Debian installs.

#include <memory>

#include "platform/text_recognizer.h"

namespace trel::platform::ocr {

// Engine instances are made per request, so the recognizer may be shared between threads.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer();

}  // namespace trel::platform::ocr
