#include "platform/display_arrangement.h"

namespace trel::platform {

namespace {
DisplayArrangement failing;
DisplayArrangement* installed = nullptr;
}  // namespace

DisplayArrangement& displayArrangement() {
    return installed ? *installed : failing;
}

DisplayArrangement* installDisplayArrangement(DisplayArrangement* arrangement) {
    DisplayArrangement* previous = installed;
    installed = arrangement;
    return previous;
}

}  // namespace trel::platform
