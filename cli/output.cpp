#include "cli/output.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace trel::cli {
namespace {

std::mutex stdoutLock;

// The platform writer refuses non-finite numbers and writes integral doubles without a fraction;
// nlohmann writes NaN as null and 2.0 as "2.0", so one pass checks and, when needed, converts.
struct Scan {
    bool finite = true;
    bool integralFloats = false;
};

bool integralDouble(double d) {
    return d == std::trunc(d) && std::fabs(d) < 9007199254740992.0;
}

void scan(const nlohmann::json& v, Scan& s) {
    switch (v.type()) {
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            for (const auto& child : v) {
                scan(child, s);
                if (!s.finite) return;
            }
            break;
        case nlohmann::json::value_t::number_float: {
            double d = v.get<double>();
            if (!std::isfinite(d))
                s.finite = false;
            else if (integralDouble(d))
                s.integralFloats = true;
            break;
        }
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            s.finite = false;
            break;
        default:
            break;
    }
}

void convertIntegralFloats(nlohmann::json& v) {
    if (v.is_structured()) {
        for (auto& child : v) convertIntegralFloats(child);
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        if (integralDouble(d)) v = static_cast<int64_t>(d);
    }
}

std::string escapeSlashes(std::string text) {
    // "/" appears in the compact output only inside strings, so every one is escaped.
    size_t slashes = 0;
    for (char c : text) slashes += c == '/';
    if (slashes == 0) return text;
    std::string out;
    out.reserve(text.size() + slashes);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

void writeStdout(const std::string& line, bool flush) {
    std::lock_guard<std::mutex> lock(stdoutLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (flush) std::fflush(stdout);
}

}  // namespace

std::optional<std::string> serializeJSON(const nlohmann::json& value) {
    Scan s;
    scan(value, s);
    if (!s.finite) return std::nullopt;
    std::string text;
    // The library reports invalid UTF-8 only by throwing; this is the one place that catches it.
    try {
        if (s.integralFloats) {
            nlohmann::json copy = value;
            convertIntegralFloats(copy);
            text = copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } else {
            text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return escapeSlashes(std::move(text));
}

std::string jsonLine(const nlohmann::json& value) {
    auto text = serializeJSON(value);
    std::string line = text ? std::move(*text) : std::string("[]");
    line += '\n';
    return line;
}

void printJSON(const nlohmann::json& value) {
    writeStdout(jsonLine(value), false);
}
void printJSONFlush(const nlohmann::json& value) {
    writeStdout(jsonLine(value), true);
}

void flushOutput() {
    std::lock_guard<std::mutex> lock(stdoutLock);
    std::fflush(stdout);
}

void warn(std::string_view text) {
    std::string line(text);
    line += '\n';
    size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

}  // namespace trel::cli
