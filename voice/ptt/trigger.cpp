#include "voice/ptt/trigger.h"

namespace trel::voice {

std::optional<PttTrigger> pttTriggerFromRawValue(std::string_view text) {
    if (text == "fn-control") return PttTrigger::fnControl;
    if (text == "right-command") return PttTrigger::rightCommand;
    if (text == "both") return PttTrigger::both;
    return std::nullopt;
}

std::string_view pttTriggerRawValue(PttTrigger trigger) {
    switch (trigger) {
        case PttTrigger::rightCommand:
            return "right-command";
        case PttTrigger::both:
            return "both";
        case PttTrigger::fnControl:
            break;
    }
    return "fn-control";
}

bool pttWatchesRightCommand(PttTrigger trigger) {
    return trigger == PttTrigger::rightCommand || trigger == PttTrigger::both;
}

bool pttWatchesFnControl(PttTrigger trigger) {
    return trigger == PttTrigger::fnControl || trigger == PttTrigger::both;
}

}  // namespace trel::voice
