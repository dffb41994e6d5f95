#pragma once
// `observe-server`: requests on stdin, one JSON reply line per request on stdout, in order, plus
// unsolicited intervention lines. Stdin is read on a background queue; every line is handled
// synchronously on the main thread, one at a time.

#include <string_view>

namespace trel::dump {

// Serves until stdin ends, then returns (the process then exits 0). Main thread.
void runObserveServer();
// Handles one request line (oversized: it was longer than the limit) and writes exactly one reply
// line. Main thread.
void handleObservationLine(std::string_view line, bool oversized = false);

}  // namespace trel::dump
