#pragma once
// The "ocr" observation: the text the platform's recogniser finds in a rectangle of the screen.
// Main thread (one capture and one recognition per request).

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/text_recognizer.h"

namespace trel::dump {

inline constexpr double OCR_REGION_MAX_SIDE = 8192.0;
inline constexpr size_t OCR_MAX_OBSERVATIONS = 500;
inline constexpr double OCR_MIN_CONFIDENCE = 0.45;

// The recognition record of a screen rectangle (global points, top-left origin):
// {"status":"ok","lines":[…],"text"} or {"status":"unavailable","reason":…}.
nlohmann::json observeOCR(const platform::AXRect& rect);
// A recognised box (normalised, bottom-left origin) in screen points of `rect`. Pure.
platform::AXRect ocrLineRegion(const platform::AXRect& rect, const platform::AXRect& box);
// The record of recognised observations (first 500, best candidates of confidence >= 0.45). Pure.
nlohmann::json ocrRecord(const platform::AXRect& rect,
                         const std::vector<platform::TextObservation>& observations);

}  // namespace trel::dump
