#pragma once
// `observe-server`: requests on stdin, one JSON reply line per request on stdout, in order, plus
// unsolicited intervention lines. Stdin is read on a background queue; every line is handled
// synchronously on the main thread, one at a time.

#include <string_view>

namespace trel::dump {

// The forced exit after SIGTERM or SIGINT: time for a mutation in hand to stop at its next wait,
// finish the platform call it is in (at most its 3 s dispatch time-out) and run its restore steps.
inline constexpr double OBSERVE_EXIT_FALLBACK_S = 6.0;

// Serves until stdin ends, then returns (the process then exits 0). SIGTERM and SIGINT end it
// between requests; a request in hand is answered first. Main thread.
void runObserveServer();
// Handles one request line (oversized: it was longer than the limit) and writes exactly one reply
// line. Main thread.
void handleObservationLine(std::string_view line, bool oversized = false);

}  // namespace trel::dump
