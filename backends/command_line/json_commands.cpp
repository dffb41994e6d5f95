#include "backends/command_line/json_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "backends/accessibility/mac_accessibility_backend.h"
#include "backends/input/input_driver.h"
#include "cli/output.h"
#include "daemon/protocol/request.h"
#include "dump/priming/priming.h"
#include "platform/services.h"

namespace trel::backends {
namespace {

using nlohmann::json;

json refusal(const char* error) {
    return {{"ok", false}, {"error", error}};
}

// An optional sign and decimal digits only, within the signed 64-bit range.
std::optional<int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the most negative value too.
    int64_t value = 0;
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == MIN) return std::nullopt;
    return -value;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

json stdinRequest(const StdinReader& readStdin) {
    const std::string text = readStdin ? readStdin() : std::string();
    if (text.empty() || text.size() > CLI_STDIN_MAX_BYTES) return json::object();
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return json::object();
    return parsed;
}

json axResult(const std::vector<std::string>& args, CliAxOperation operation,
              const StdinReader& readStdin) {
    if (!platform::ax().isProcessTrusted()) return refusal("not-trusted");
    json request = parseCliJsonOrFlags(args, readStdin);
    // Typing it does (in open and save panels) goes straight to the events, without the guard.
    MacAccessibilityBackend backend(std::make_shared<CGEventInputDriver>());
    daemon::BackendResult r;
    switch (operation) {
        case CliAxOperation::Find:
            r = backend.axFind(std::move(request), nullptr);
            break;
        case CliAxOperation::TextMarkers:
            r = backend.textMarkers(std::move(request), nullptr);
            break;
        case CliAxOperation::DialogFile:
            r = backend.dialogFile(std::move(request), nullptr);
            break;
    }
    return std::move(r.data);
}

json primeResult(const std::vector<std::string>& args, const StdinReader& readStdin) {
    if (!platform::ax().isProcessTrusted()) return refusal("not-trusted");
    const json request = parseCliJsonOrFlags(args, readStdin);
    std::optional<platform::RunningApplication> app;
    const json* raw = daemon::member(request, "pid");
    if (raw && raw->is_number()) {
        if (auto pid = daemon::intVal(raw); pid && *pid >= std::numeric_limits<int32_t>::min() &&
                                            *pid <= std::numeric_limits<int32_t>::max())
            app = platform::workspace().application(static_cast<int32_t>(*pid));
    }
    if (!app) app = platform::workspace().frontmostApplication();
    if (!app) return refusal("no-frontmost");
    const bool primed = dump::ElectronA11yPrimer::shared().primeIfNeeded(*app, std::nullopt, false);
    return {{"ok", true},
            {"pid", app->pid},
            {"electron", dump::ElectronA11yPrimer::isElectronApp(*app)},
            {"primed", primed}};
}

}  // namespace

std::string readProcessStdin() {
    std::string out;
    char buffer[1 << 16];
    while (out.size() <= CLI_STDIN_MAX_BYTES) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

json parseCliJsonOrFlags(const std::vector<std::string>& args, const StdinReader& readStdin) {
    json request = json::object();
    for (const std::string& a : args)
        if (a == "--stdin") {
            request = stdinRequest(readStdin);
            break;
        }
    struct TextFlag {
        std::string_view prefix, key;
    };
    static constexpr TextFlag TEXT_FLAGS[] = {{"--text=", "text"},
                                              {"--role=", "role"},
                                              {"--op=", "op"},
                                              {"--path=", "path"},
                                              {"--filename=", "filename"}};
    static constexpr TextFlag INTEGER_FLAGS[] = {{"--pid=", "pid"},
                                                 {"--limit=", "limit"},
                                                 {"--max-chars=", "maxChars"},
                                                 {"--budget-ms=", "budgetMs"}};
    for (const std::string& arg : args) {
        const std::string_view a = arg;
        bool matched = false;
        for (const TextFlag& f : INTEGER_FLAGS) {
            if (!startsWith(a, f.prefix)) continue;
            if (auto v = decimalInteger(a.substr(f.prefix.size())))
                request[std::string(f.key)] = *v;
            matched = true;
            break;
        }
        if (matched) continue;
        if (a == "--visible-only") {
            request["visibleOnly"] = true;
            continue;
        }
        for (const TextFlag& f : TEXT_FLAGS) {
            if (!startsWith(a, f.prefix)) continue;
            request[std::string(f.key)] = std::string(a.substr(f.prefix.size()));
            break;
        }
    }
    return request;
}

std::string cliAxLine(const std::vector<std::string>& args, CliAxOperation operation,
                      const StdinReader& readStdin) {
    return cli::jsonLine(axResult(args, operation, readStdin));
}

std::string cliPrimeElectronLine(const std::vector<std::string>& args,
                                 const StdinReader& readStdin) {
    return cli::jsonLine(primeResult(args, readStdin));
}

void runCliAxFind(const std::vector<std::string>& args, CliAxOperation operation) {
    cli::printJSON(axResult(args, operation, readProcessStdin));
}

void runCliPrimeElectron(const std::vector<std::string>& args) {
    cli::printJSON(primeResult(args, readProcessStdin));
}

}  // namespace trel::backends
