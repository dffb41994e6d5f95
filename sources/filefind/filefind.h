#pragma once
// `filefind`: one Spotlight search described by one JSON object on stdin, gathered for a bounded
// time, its results taken in the order of the chosen date and sorted into blocked (under a folder
// the caller forbids), noise (under a folder or with a name the caller lists) and hits. One JSON
// line out; failures are local-source failure replies. Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_search.h"
#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr int64_t FF_QUERY_MAX = 4000;
inline constexpr int64_t FF_EXAMINED_MAX = 5000;
inline constexpr double FF_BATCHING_SECONDS = 0.05;
inline constexpr double FF_WAIT_SLICE = 0.02;
// 1980-01-01T00:00:00Z: earlier dates are placeholders, not dates.
inline constexpr double FF_EARLIEST_DATE = 315532800;
// 10000-01-01T00:00:00Z: a date has four digits of year.
inline constexpr double FF_PAST_LAST_DATE = 253402300800;

// The texts under a key: not a list gives none; elements that are not text, and empty texts,
// are dropped; the first maxCount remain, each cut to maxLen characters; not trimmed.
std::vector<std::string> ffStrings(const Args& args, std::string_view key, size_t maxCount,
                                   int64_t maxLen = 1024);
// The path, lower-cased, is the root (one trailing "/" removed, lower-cased) or lies under it.
bool ffWithin(const std::string& root, const std::string& path);
// "2024-05-01T10:20:30Z", or null for a value that is not a date, lies before 1980 or after 9999.
nlohmann::json ffIso(const platform::MDValue& value);
// The sort attribute of a "sortBy" value: "added", "modified", anything else last used.
std::string ffSortAttribute(const Args& args);

// The reply to the request bytes of stdin.
Reply fileFindReply(std::string_view input);
// Reads stdin and prints the reply.
void runFileFind();

}  // namespace trel::sources
