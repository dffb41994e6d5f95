#pragma once
// What the world's recognizer reads in the screenshot fixture (640 × 400 pixels): the lines
// render_text.cpp drew, with boxes normalised to the image, origin at the bottom left.

#include <nlohmann/json.hpp>

namespace trel::testing {

inline nlohmann::json screenshotReads() {
    return {{{"text", "Quarterly report"},
             {"confidence", 0.9},
             {"box", {0.046875, 0.8125, 0.34375, 0.0625}}},
            {{"text", "Total revenue 4200"},
             {"confidence", 0.8},
             {"box", {0.046875, 0.59375, 0.375, 0.0625}}},
            {{"text", "Open settings"},
             {"confidence", 0.75},
             {"box", {0.515625, 0.21875, 0.3125, 0.0625}}}};
}

}  // namespace trel::testing
