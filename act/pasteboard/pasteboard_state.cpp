#include "act/pasteboard/pasteboard_state.h"

#include <cstdio>
#include <iterator>

#include "act/pointer/point_actions.h"
#include "cli/args.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "platform/services.h"

namespace trel::act {

using nlohmann::json;

std::string pasteboardFieldText(const std::string& stdinText) {
    json request = json::parse(stdinText, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return "";
    auto it = request.find("text");
    if (it == request.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

json pasteboardState(const std::vector<std::string>& args, const std::string& stdinText) {
    platform::Pasteboard& pasteboard = platform::pasteboard();
    json out = {{"ok", true}, {"changeCount", pasteboard.changeCount()}};
    if (cli::hasBareFlag(args, "--types")) {
        out["types"] = pasteboard.types();
        out["items"] = pasteboard.itemCount();
    }
    if (cli::hasBareFlag(args, "--field")) {
        FocusedFieldMatch match = focusedFieldMatch(pasteboardFieldText(stdinText));
        out["field"] = match.verdict;
        if (match.occurrences) out["occurrences"] = *match.occurrences;
    }
    return out;
}

void runPasteboardState(const std::vector<std::string>& args) {
    const std::string input =
        cli::hasBareFlag(args, "--field") ? cli::readStandardInput() : std::string();
    cli::printJSON(pasteboardState(args, input));
}

}  // namespace trel::act
