#pragma once
// Which recognition level a pixel-row pass uses, and the languages each level is given.

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_recognizer.h"

namespace trel::perception {

// A fixed level ("fast", "accurate") or "auto": fast until a warm-up shows accurate works, never
// accurate on a virtual machine, fast for good after one failed or two slow accurate readings in
// a row. A value owned by one thread.
struct PixelRowsLevelChooser {
    // Any mode but exactly "fast" or "accurate" is "auto".
    PixelRowsLevelChooser(std::string_view mode, bool virtualized, bool warmed);

    std::string mode;
    bool virtualized = false;
    double slowMs = 350;
    int slowStreak = 0;
    bool demoted = false;
    bool warmed = false;

    bool accurate() const;
    bool wantsWarmup() const;
    void noteWarmup(bool succeeded);
    void noteFailure(bool accurate);
    void note(bool accurate, double recognizeMs);
};

// The levels to warm up, in order: true for accurate.
std::vector<bool> pixelRowsWarmLevels(std::string_view mode, bool virtualized);

// Whether this process runs in a virtual machine (the kernel's "kern.hv_vmm_present" is 1).
bool hostIsVirtualMachine();

// The recognition languages of each level: the user's preferred languages (then "en-US")
// matched against what the recognizer reads at that level; computed once per level per process.
namespace PixelRowsLanguages {
std::vector<std::string> forLevel(platform::RecognitionLevel level);
// Forgets what was computed (tests).
void clearCache();
}  // namespace PixelRowsLanguages

// The matching itself: for each preference, the supported tag equal to it (ignoring case), else
// the first sharing its base language; each tag once, in the form given. Pure.
std::vector<std::string> pixelRowsMatchLanguages(const std::vector<std::string>& preferences,
                                                 const std::vector<std::string>& supported);

}  // namespace trel::perception
