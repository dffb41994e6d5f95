// Fuzz target: outside bytes the player and meeting code reads: what the players' now-playing
// script prints, the numbers in it, and meeting's "--exclude-pids=" lists. The reply always has
// its four keys and whole numbers only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sources/meeting/meeting.h"
#include "sources/music/music.h"

using namespace trel::sources;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"music", "spotify"}) {
        const nlohmann::json reply = w3PlayerReply(key, input);
        if (reply["ok"] != true || !reply["state"].is_string() ||
            !reply["volume"].is_number_integer())
            std::abort();
        if (reply.contains("track") && (!reply["track"]["position_s"].is_number_integer() ||
                                        !reply["track"]["duration_s"].is_number_integer()))
            std::abort();
    }
    (void)w3WholeNumber(input);
    const auto excluded = meetingExcludedPids(1, 2, {"--exclude-pids=" + std::string(input)});
    if (!excluded.count(1) || !excluded.count(2)) std::abort();
    return 0;
}
