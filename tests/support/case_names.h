#pragma once
// Readable names for the rows of parameterised tables, so that ctest and gtest list
// "Cases/WindowsE2E.PrintsTheList/not_trusted" rather than an index and a byte dump.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace trel::tests::support {

// Letters and digits kept, every other run of bytes one "_" (gtest names allow nothing else).
inline std::string caseNameOf(std::string_view text) {
    std::string name;
    bool gap = false;
    for (unsigned char c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = !name.empty();
            continue;
        }
        if (gap) name += '_';
        gap = false;
        name += static_cast<char>(c);
    }
    return name.empty() ? std::string("empty") : name;
}

// The name generator for tables whose rows carry a `name`.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return caseNameOf(info.param.name);
    }
};

}  // namespace trel::tests::support
