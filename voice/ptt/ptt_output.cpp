#include "voice/ptt/ptt_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "cli/output.h"
#include "voice/ptt/ptt_state.h"

namespace trel::voice {
namespace {

std::mutex writersLock;
PttLineWriter outWriter, errWriter;

}  // namespace

void pttPrint(std::string_view line) {
    PttLineWriter writer;
    {
        std::lock_guard<std::mutex> lock(writersLock);
        writer = outWriter;
    }
    if (writer) return writer(line);
    // One write per line: the microphone's queue prints too.
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
}

void pttWarn(std::string_view line) {
    PttLineWriter writer;
    {
        std::lock_guard<std::mutex> lock(writersLock);
        writer = errWriter;
    }
    if (writer) return writer(line);
    cli::warn(line);
}

void pttDebugLine(std::string_view text) {
    if (!voice::pttDebug) return;
    pttWarn(std::string(PTT_DEBUG_PREFIX) + std::string(text));
}

std::string pttFormat(const char* format, ...) {
    char buffer[512];
    va_list list;
    va_start(list, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, list);
    va_end(list);
    if (n < 0) return std::string();
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

void setPttLineWriters(PttLineWriter out, PttLineWriter err) {
    std::lock_guard<std::mutex> lock(writersLock);
    outWriter = std::move(out);
    errWriter = std::move(err);
}

}  // namespace trel::voice
