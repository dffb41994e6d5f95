#include "perception/eyes/emitter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "cli/output.h"
#include "perception/pixelrows/records.h"
#include "platform/clock.h"

namespace trel::perception {

using nlohmann::json;

EyesEmitter::EyesEmitter(Writer writer) : writer_(std::move(writer)) {}

void EyesEmitter::emit(const std::string& kind, json payload) {
    if (!payload.is_object()) payload = json::object();
    std::lock_guard<std::mutex> lock(lock_);
    ++sequence_;
    payload["kind"] = kind;
    payload["observationSeq"] = sequence_;
    payload["t"] = eyesWallMs();
    payload["monotonicMs"] = eyesMonotonicMs();
    std::string line = cli::serializeJSON(payload).value_or("[]");
    if (writer_) {
        writer_(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

json eyesRefusalPayload(const std::string& reason, const std::optional<EyesCause>& cause) {
    json p = {{"error", reason}, {"reason", reason}, {"ready", false}};
    if (cause) {
        p["domain"] = cause->domain;
        p["code"] = cause->code;
    }
    return p;
}

void eyesRefuse(EyesEmitter& emitter, const std::string& reason, int32_t code,
                const std::optional<EyesCause>& cause) {
    emitter.emit("error", eyesRefusalPayload(reason, cause));
    std::fflush(stdout);
    // Other threads still run: the process ends without running destructors under them.
    ::_exit(code);
}

int64_t eyesWallMs() {
    return static_cast<int64_t>(std::trunc(platform::clock().wallNow() * 1000));
}

int64_t eyesMonotonicMs() {
    return static_cast<int64_t>(std::trunc(platform::clock().now() * 1000));
}

int64_t eyesRound(double v) {
    return static_cast<int64_t>(std::round(v));
}

void EyesShared::noteDirty(const std::vector<Rect>& rects) {
    if (rects.empty()) return;
    std::lock_guard<std::mutex> lock(lock_);
    for (const Rect& r : rects) {
        if (dirty_.size() >= maxDirty) {
            dirtyUnion_ = dirtyUnion_ ? rectUnion(*dirtyUnion_, r) : r;
            continue;
        }
        dirty_.insert({static_cast<int64_t>(std::floor(r.origin.x)),
                       static_cast<int64_t>(std::floor(r.origin.y)),
                       static_cast<int64_t>(std::ceil(r.size.width)) + 1,
                       static_cast<int64_t>(std::ceil(r.size.height)) + 1});
    }
}

std::vector<Rect> EyesShared::takeDirty() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Rect> out;
    out.reserve(dirty_.size() + 1);
    for (const auto& k : dirty_)
        out.push_back(Rect{{static_cast<double>(k[0]), static_cast<double>(k[1])},
                           {static_cast<double>(k[2]), static_cast<double>(k[3])}});
    if (dirtyUnion_) out.push_back(*dirtyUnion_);
    dirty_.clear();
    dirtyUnion_.reset();
    return out;
}

void EyesShared::setFrontPid(pid_t pid) {
    std::lock_guard<std::mutex> lock(lock_);
    if (frontPid_ != pid) regionStale_ = true;
    frontPid_ = pid;
}

pid_t EyesShared::frontPid() {
    std::lock_guard<std::mutex> lock(lock_);
    return frontPid_;
}

bool EyesShared::takeRegionStale() {
    std::lock_guard<std::mutex> lock(lock_);
    bool stale = regionStale_;
    regionStale_ = false;
    return stale;
}

void EyesShared::markRegionStale() {
    std::lock_guard<std::mutex> lock(lock_);
    regionStale_ = true;
}

void EyesShared::setCaretFocus(std::optional<EyesCaretFocus> focus) {
    std::lock_guard<std::mutex> lock(lock_);
    caretFocus_ = focus;
}

std::optional<Rect> EyesShared::frontCaretRect() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!caretFocus_ || caretFocus_->pid != frontPid_) return std::nullopt;
    return caretFocus_->rect;
}

}  // namespace trel::perception
