#include "sources/scripts/script_runner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/clock.h"
#include "platform/posix/subprocess.h"
#include "platform/runloop.h"
#include "platform/scripting.h"
#include "platform/services.h"
#include "sources/automation/automation.h"

namespace trel::sources {
namespace {

constexpr std::string_view EXECUTION_ERROR = "execution error: ";

// What the workers of one run hand back: each writes only its own part, under the lock.
struct RunShared {
    std::mutex m;
    std::condition_variable cv;
    std::string out, err;
    bool outDone = false, errDone = false, written = false, writeDone = false;
};

void readAll(int fd, std::shared_ptr<RunShared> shared, bool isOut) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(shared->m);
        (isOut ? shared->out : shared->err).append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(shared->m);
    (isOut ? shared->outDone : shared->errDone) = true;
    shared->cv.notify_all();
}

void writeAll(int fd, std::string script, std::shared_ptr<RunShared> shared) {
    size_t at = 0;
    while (at < script.size()) {
        ssize_t n = ::write(fd, script.data() + at, script.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EPIPE: the tool closed its input
        at += static_cast<size_t>(n);
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(shared->m);
    shared->written = at == script.size();
    shared->writeDone = true;
    shared->cv.notify_all();
}

// A tool that never reads its script must end in a reply, not in SIGPIPE.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa = {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        (void)::sigaction(SIGPIPE, &sa, nullptr);
    });
}

std::string decodeUTF8(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

bool trimmable(UChar32 c) {
    return u_isUWhiteSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

std::string trimmed(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t start = 0, end = u.length();
    while (start < end && trimmable(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        int32_t before = u.moveIndex32(end, -1);
        if (!trimmable(u.char32At(before))) break;
        end = before;
    }
    std::string out;
    u.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

// " (" digits ")" at the very end, with a minus sign when `negative`; where it starts.
std::optional<size_t> trailingNumberAt(std::string_view text, bool negative,
                                       std::optional<int64_t>* value = nullptr) {
    if (text.empty() || text.back() != ')') return std::nullopt;
    size_t end = text.size() - 1, i = end;
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
    if (i == end) return std::nullopt;
    size_t digits = i;
    if (negative) {
        if (i == 0 || text[i - 1] != '-') return std::nullopt;
        --i;
    }
    if (i < 2 || text[i - 1] != '(' || text[i - 2] != ' ') return std::nullopt;
    if (value) {
        int64_t n = 0;
        auto [p, ec] = std::from_chars(text.data() + digits, text.data() + end, n);
        *value =
            ec == std::errc() && p == text.data() + end ? std::optional<int64_t>(n) : std::nullopt;
    }
    return i - 2;
}

std::string withoutExecutionError(std::string_view text) {
    std::string out(text);
    for (size_t at; (at = out.find(EXECUTION_ERROR)) != std::string::npos;)
        out.erase(at, EXECUTION_ERROR.size());
    return out;
}

}  // namespace

ScriptRun runScriptTool(const std::string& toolPath, std::string_view script, double timeout) {
    ignoreBrokenPipes();
    auto child = platform::posix::startPiped(toolPath, {toolPath});
    if (!child) return {W3_STATUS_NOT_STARTED, "", std::string(W3_NOT_STARTED)};
    auto shared = std::make_shared<RunShared>();
    // The readers first, so a tool that answers before it has read everything never stalls.
    auto& queue = platform::globalQueue(platform::QoS::Default);
    queue.async([fd = child->out, shared] { readAll(fd, shared, true); });
    queue.async([fd = child->err, shared] { readAll(fd, shared, false); });
    queue.async([fd = child->in, text = std::string(script), shared]() mutable {
        writeAll(fd, std::move(text), shared);
    });

    const double deadline = platform::clock().now() + timeout;
    std::optional<int> exit;
    while (!(exit = platform::posix::pollExit(child->pid))) {
        if (platform::clock().now() >= deadline) break;
        (void)platform::RunLoop::main().runFor(W3_SLICE);
    }
    if (!exit) {
        (void)::kill(child->pid, SIGTERM);
        return {W3_STATUS_TIMED_OUT, "", std::string(W3_TIMED_OUT)};
    }

    std::unique_lock<std::mutex> lock(shared->m);
    (void)shared->cv.wait_for(lock, std::chrono::duration<double>(W3_READERS_WAIT), [&] {
        return shared->outDone && shared->errDone && shared->writeDone;
    });
    // A writer still blocked, or one that stopped short: the tool never took its script.
    if (!shared->writeDone || !shared->written)
        return {W3_STATUS_NOT_STARTED, "", std::string(W3_NOT_READ)};
    ScriptRun run;
    run.status = static_cast<int32_t>(*exit);
    run.output = decodeUTF8(shared->outDone ? shared->out : std::string());
    // A final CR LF is one line end of its own and stays.
    const std::string& o = run.output;
    if (!o.empty() && o.back() == '\n' && !(o.size() >= 2 && o[o.size() - 2] == '\r'))
        run.output.pop_back();
    run.error = trimmed(decodeUTF8(shared->errDone ? shared->err : std::string()));
    return run;
}

ScriptRun w3OsascriptRaw(std::string_view script, double timeout) {
    return runScriptTool(platform::scripting().scriptToolPath(), script, timeout);
}

std::string w3FailureDetail(std::string_view errorText) {
    std::string detail = withoutExecutionError(errorText);
    if (auto at = trailingNumberAt(detail, true)) detail.erase(*at);
    if (detail.empty()) return std::string(W3_REFUSED);
    return detail;
}

bool w3ErrorNumberIs(std::string_view errorText, int64_t number) {
    std::optional<int64_t> value;
    std::string text = withoutExecutionError(errorText);
    if (number < 0) {
        if (!trailingNumberAt(text, true, &value)) return false;
        return value && -*value == number;
    }
    if (!trailingNumberAt(text, false, &value)) return false;
    return value == number;
}

ScriptOutcome w3Script(std::string_view key, std::string_view script, double timeout) {
    std::string full(W3_PRELUDE);
    full += script;
    ScriptRun run = w3OsascriptRaw(full, timeout);
    const W3App* app = w3App(key);
    const std::string bundle = app ? std::string(app->bundle) : std::string();
    ScriptOutcome outcome;
    outcome.errorText = run.error;
    if (run.status == 0) {
        if (app && w3CachedStatus(bundle) != W3_GRANTED)
            w3CacheSave(bundle, std::string(W3_GRANTED), std::nullopt);
        outcome.output = std::move(run.output);
        return outcome;
    }
    if (run.status == W3_STATUS_TIMED_OUT) {
        outcome.failure = lsFail("failed", W3_TIMED_OUT);
        return outcome;
    }
    // Only the platform's error number says the app refused: the words of an error are often the
    // caller's own (a mailbox or folder name quoted into the script).
    const bool undecided = w3ErrorNumberIs(run.error, platform::AE_WOULD_REQUIRE_USER_CONSENT);
    if (undecided || w3ErrorNumberIs(run.error, platform::AE_NOT_PERMITTED)) {
        if (app)
            w3CacheSave(bundle, std::string(undecided ? W3_NOT_DETERMINED : W3_DENIED),
                        std::nullopt);
        outcome.failure = lsFail("access_off", key);
        return outcome;
    }
    outcome.failure = lsFail("failed", w3FailureDetail(run.error));
    return outcome;
}

std::string asQ(std::string_view text) {
    std::string out = "\"";
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        UChar32 c = u.char32At(i);
        if (c == '\t') {
            out += "\" & tab & \"";
        } else if (c == '\n') {
            out += "\" & linefeed & \"";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 32 || c == 127) {
            // carriage returns and the other control characters are dropped
        } else {
            std::string piece;
            icu::UnicodeString(c).toUTF8String(piece);
            out += piece;
        }
    }
    out += '"';
    return out;
}

std::vector<std::string> w3Fields(std::string_view record) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t sep = record.find(W3_US, at);
        if (sep == std::string_view::npos) {
            fields.emplace_back(record.substr(at));
            return fields;
        }
        fields.emplace_back(record.substr(at, sep - at));
        at = sep + W3_US.size();
    }
}

std::vector<std::vector<std::string>> w3Rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(W3_RS, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) rows.push_back(w3Fields(piece));
        start = end + W3_RS.size();
    }
    return rows;
}

std::optional<double> w3DeltaDate(std::string_view text, double now) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // Digits with an optional point, then an optional exponent: nothing else (no inf, nan, hex).
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    double seconds = 0;
    auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (ec != std::errc() || p != number.data() + number.size()) return std::nullopt;
    return now + seconds;
}

}  // namespace trel::sources
