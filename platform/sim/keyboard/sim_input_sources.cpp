#include "platform/sim/keyboard/sim_input_sources.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <unicode/unistr.h>

#include "platform/runloop.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// The platform's answer for a layout resource it cannot read (kUCInvalidLayout... family).
constexpr int32_t KEY_LAYOUT_INVALID = -25340;
// The keyboard type of the simulated Mac's built-in keyboard.
constexpr uint32_t SIM_KEYBOARD_TYPE = 40;
// How often the change count is asked while someone observes.
constexpr double CHANGE_POLL_S = 0.1;

class PollToken final : public ObserverToken {
  public:
    explicit PollToken(std::shared_ptr<TimerSource> timer) : timer_(std::move(timer)) {}

  private:
    std::shared_ptr<TimerSource> timer_;
};

class SimInputSources final : public InputSources {
  public:
    explicit SimInputSources(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    std::optional<std::string> currentASCIICapableLayoutData() override {
        auto answer = transport_->exchange({{"op", OP_TIS_LAYOUT}});
        if (!answer || !answer->is_object()) return std::nullopt;
        const json& v = field(*answer, "v");
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    }

    uint32_t keyboardType() override { return SIM_KEYBOARD_TYPE; }

    KeyTranslation translate(const std::string& layoutData, uint16_t keyCode, uint16_t keyAction,
                             uint32_t modifierState, uint32_t, uint32_t, uint32_t& deadKeyState,
                             size_t maxUnits) override {
        deadKeyState = 0;
        const json* layers = parsedLayers(layoutData);
        if (layers == nullptr) return {KEY_LAYOUT_INVALID, {}};
        if (keyAction != KEY_ACTION_DOWN) return {0, {}};
        const json* layer = nullptr;
        if (auto it = layers->find(std::to_string(modifierState)); it != layers->end())
            layer = &*it;
        else if (auto plain = layers->find("0"); plain != layers->end())
            layer = &*plain;
        if (layer == nullptr || !layer->is_object()) return {0, {}};
        auto key = layer->find(std::to_string(keyCode));
        if (key == layer->end() || !key->is_string()) return {0, {}};
        std::u16string units = utf16(key->get<std::string>());
        if (units.size() > maxUnits) return {KEY_LAYOUT_INVALID, {}};
        return {0, std::move(units)};
    }

    std::shared_ptr<ObserverToken> observeSelectedInputSourceChanged(
        std::function<void()> handler) override {
        auto last = std::make_shared<std::optional<uint64_t>>(generation());
        std::weak_ptr<Transport> weak = transport_;
        auto timer =
            TimerSource::create(RunLoop::main().queue(), CHANGE_POLL_S, CHANGE_POLL_S,
                                [weak, last, handler = std::move(handler)] {
                                    auto transport = weak.lock();
                                    if (!transport) return;
                                    auto answer = transport->exchange({{"op", OP_TIS_GENERATION}});
                                    if (!answer || !answer->is_object()) return;
                                    auto gen = intField(*answer, "v");
                                    if (!gen) return;
                                    if (*last && **last == static_cast<uint64_t>(*gen)) return;
                                    *last = static_cast<uint64_t>(*gen);
                                    handler();
                                });
        return std::make_shared<PollToken>(std::move(timer));
    }

  private:
    std::optional<uint64_t> generation() {
        auto answer = transport_->exchange({{"op", OP_TIS_GENERATION}});
        if (!answer || !answer->is_object()) return std::nullopt;
        auto gen = intField(*answer, "v");
        if (!gen) return std::nullopt;
        return static_cast<uint64_t>(*gen);
    }

    static std::u16string utf16(const std::string& s) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
        return std::u16string(u.getBuffer(), static_cast<size_t>(u.length()));
    }

    // The layers of a layout, parsed once per distinct layout text.
    const json* parsedLayers(const std::string& data) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = parsed_.find(data);
        if (it == parsed_.end()) {
            json j = json::parse(data, nullptr, false);
            json layers = j.is_object() && j.contains("layers") && j["layers"].is_object()
                              ? j["layers"]
                              : json();
            it = parsed_.emplace(data, std::move(layers)).first;
        }
        return it->second.is_object() ? &it->second : nullptr;
    }

    std::shared_ptr<Transport> transport_;
    std::mutex m_;
    std::unordered_map<std::string, json> parsed_;
};

}  // namespace

std::unique_ptr<InputSources> makeSimInputSources(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimInputSources>(std::move(transport));
}

}  // namespace trel::platform::sim
