#include "cli/lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace trel::cli {

std::string readStandardInput(size_t keep, bool untilFull) {
    std::string text;
    char buffer[65536];
    while (!(untilFull && text.size() >= keep)) {
        const size_t want = untilFull ? std::min(sizeof buffer, keep - text.size()) : sizeof buffer;
        const ssize_t n = ::read(STDIN_FILENO, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const size_t got = static_cast<size_t>(n);
        text.append(buffer, std::min(got, keep - std::min(text.size(), keep)));
    }
    return text;
}

bool jsonNestingWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    return forEachStructuralByte(text, [&](char c) {
        if (c == '[' || c == '{') return ++depth <= limit;
        if ((c == ']' || c == '}') && depth > 0) --depth;
        return true;
    });
}

void BoundedLineReader::feed(const char* bytes, size_t n, const LineHandler& onLine) {
    for (size_t i = 0; i < n; ++i) {
        char c = bytes[i];
        if (c == '\n') {
            deliver(onLine);
            continue;
        }
        pending_ = true;
        if (oversized_) continue;
        // One byte beyond the limit is kept: it may be the "\r" of a "\r\n" line end.
        if (line_.size() < limit_ + 1) {
            line_.push_back(c);
        } else {
            oversized_ = true;
            line_.clear();
            line_.shrink_to_fit();
        }
    }
}

void BoundedLineReader::finish(const LineHandler& onLine) {
    if (pending_) deliver(onLine);
}

void BoundedLineReader::deliver(const LineHandler& onLine) {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    bool oversized = oversized_ || line_.size() > limit_;
    onLine(oversized ? std::string_view() : std::string_view(line_), oversized);
    line_.clear();
    oversized_ = false;
    pending_ = false;
}

void readLinesFrom(int fd, BoundedLineReader& reader,
                   const BoundedLineReader::LineHandler& onLine) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reader.feed(buffer, static_cast<size_t>(n), onLine);
    }
    reader.finish(onLine);
}

}  // namespace trel::cli
