#include "platform/ocr/tesseract_recognizer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ocr/engine_module.h"

namespace trel::platform::ocr {
namespace {

using nlohmann::json;

constexpr const char* ENGINE_DOMAIN = "org.tesseract-ocr";

Error ocrError(std::string call, std::string message) {
    return Error(ErrorDomain::Platform, -1, std::move(call), std::move(message), ENGINE_DOMAIN);
}

Error cancelledError() {
    return Error(ErrorDomain::Platform, RECOGNITION_CANCELLED, "recognize", "cancelled",
                 RECOGNITION_ERROR_DOMAIN);
}

Result<std::string> besideExecutable() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return Error::posix(errno, "readlink /proc/self/exe");
    std::string path(self, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ocrError("readlink", "no folder in " + path);
    return path.substr(0, slash + 1) + TREL_OCR_ENGINE_FILE;
}

struct Entries {
    TrelOcrRecognizeFn recognize = nullptr;
    TrelOcrLanguagesFn languages = nullptr;
    TrelOcrFreeFn release = nullptr;
};

// One engine module, loaded on first use. It is never unloaded: the engine's libraries keep
// process-wide state that does not survive being unmapped.
class EngineModule {
  public:
    // No path is the module beside the running program.
    explicit EngineModule(std::optional<std::string> path) : path_(std::move(path)) {}

    const Result<Entries>& entries() {
        std::call_once(once_, [this] { loaded_.emplace(load()); });
        return *loaded_;
    }

  private:
    Result<Entries> load() const {
        std::string path;
        if (path_)
            path = *path_;
        else
            path = TREL_TRY(besideExecutable());
        // Only a known place: a relative path would load whatever the current folder holds.
        if (path.empty() || path.front() != '/')
            return ocrError("dlopen", "module path is not absolute: " + path);
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            return ocrError("dlopen", why != nullptr ? why : "cannot load " + path);
        }
        auto abi =
            reinterpret_cast<TrelOcrEngineAbiFn>(::dlsym(handle, TREL_OCR_ENGINE_ABI_SYMBOL));
        Entries e;
        e.recognize =
            reinterpret_cast<TrelOcrRecognizeFn>(::dlsym(handle, TREL_OCR_RECOGNIZE_SYMBOL));
        e.languages =
            reinterpret_cast<TrelOcrLanguagesFn>(::dlsym(handle, TREL_OCR_LANGUAGES_SYMBOL));
        e.release = reinterpret_cast<TrelOcrFreeFn>(::dlsym(handle, TREL_OCR_FREE_SYMBOL));
        // Nothing of a rejected module has run but its initialisers: it can go again.
        if (abi == nullptr || e.recognize == nullptr || e.languages == nullptr ||
            e.release == nullptr) {
            ::dlclose(handle);
            return ocrError("dlsym", "not a text recognition engine: " + path);
        }
        if (abi() != TREL_OCR_ENGINE_ABI) {
            ::dlclose(handle);
            return ocrError("dlopen", "engine module of another version: " + path);
        }
        return e;
    }

    const std::optional<std::string> path_;
    std::once_flag once_;
    std::optional<Result<Entries>> loaded_;
};

const std::shared_ptr<EngineModule>& moduleBesideExecutable() {
    static const auto module = std::make_shared<EngineModule>(std::nullopt);
    return module;
}

const json& member(const json& object, const char* key) {
    static const json NONE;
    if (!object.is_object()) return NONE;
    auto it = object.find(key);
    return it == object.end() ? NONE : *it;
}

std::string text(const json& j) {
    return j.is_string() ? j.get<std::string>() : std::string();
}

std::vector<RangeBox> rangeBoxes(const json& ranges) {
    std::vector<RangeBox> out;
    if (!ranges.is_array()) return out;
    for (const json& r : ranges) {
        if (!r.is_array() || r.size() != 6 || !r[0].is_number_integer() ||
            !r[1].is_number_integer() ||
            !std::all_of(r.begin() + 2, r.end(), [](const json& n) { return n.is_number(); }))
            continue;
        out.push_back(
            {{r[0].get<int64_t>(), r[1].get<int64_t>()},
             {{r[2].get<double>(), r[3].get<double>()}, {r[4].get<double>(), r[5].get<double>()}}});
    }
    return out;
}

Result<std::vector<TextObservation>> parseAnswer(const char* answer) {
    json parsed = json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return ocrError("recognize", "malformed answer from the engine");
    if (const json& error = member(parsed, "error"); !error.is_null()) {
        if (member(error, "cancelled") == json(true)) return cancelledError();
        return ocrError(text(member(error, "call")), text(member(error, "message")));
    }
    const json& lines = member(parsed, "observations");
    if (!lines.is_array()) return ocrError("recognize", "malformed answer from the engine");
    std::vector<TextObservation> out;
    out.reserve(lines.size());
    for (const json& line : lines) {
        TextObservation o;
        const json& candidates = member(line, "candidates");
        if (candidates.is_array())
            for (const json& c : candidates) {
                const json& confidence = member(c, "confidence");
                o.candidates.push_back({text(member(c, "string")),
                                        confidence.is_number() ? confidence.get<double>() : 0.0,
                                        rangeBoxes(member(c, "ranges"))});
            }
        const json& box = member(line, "box");
        if (box.is_array() && box.size() == 4 &&
            std::all_of(box.begin(), box.end(), [](const json& n) { return n.is_number(); }))
            o.boundingBox = {{box[0].get<double>(), box[1].get<double>()},
                             {box[2].get<double>(), box[3].get<double>()}};
        out.push_back(std::move(o));
    }
    return out;
}

class TesseractRecognizer final : public TextRecognizer {
  public:
    explicit TesseractRecognizer(std::shared_ptr<EngineModule> module)
        : module_(std::move(module)) {}

    Result<std::vector<TextObservation>> recognize(const Image& image,
                                                   const TextRecognitionRequest& request) override {
        const Result<Entries>& engine = module_->entries();
        if (!engine) return engine.error();
        if (request.cancellation && request.cancellation->cancelled()) return cancelledError();
        json options{{"level", static_cast<int>(request.level)},
                     {"usesLanguageCorrection", request.usesLanguageCorrection},
                     {"languages", json::array()},
                     {"minimumTextHeight", request.minimumTextHeight}};
        for (const auto& l : request.languages) options["languages"].push_back(l);
        const std::string optionsText =
            options.dump(-1, ' ', false, json::error_handler_t::replace);
        std::unique_ptr<char, TrelOcrFreeFn> answer(
            engine->recognize(reinterpret_cast<const unsigned char*>(image.png.data()),
                              image.png.size(), optionsText.c_str(),
                              request.cancellation ? request.cancellation->flag() : nullptr),
            engine->release);
        if (!answer) return ocrError("recognize", "out of memory");
        return parseAnswer(answer.get());
    }

    Result<std::vector<std::string>> supportedLanguages(RecognitionLevel) override {
        const Result<Entries>& engine = module_->entries();
        if (!engine) return engine.error();
        std::unique_ptr<char, TrelOcrFreeFn> answer(engine->languages(), engine->release);
        if (!answer) return ocrError("languages", "out of memory");
        json parsed = json::parse(answer.get(), nullptr, false);
        if (const json& error = member(parsed, "error"); !error.is_null())
            return ocrError(text(member(error, "call")), text(member(error, "message")));
        const json& list = member(parsed, "languages");
        if (!list.is_array()) return ocrError("languages", "malformed answer from the engine");
        std::vector<std::string> out;
        for (const json& tag : list)
            if (tag.is_string()) out.push_back(tag.get<std::string>());
        return out;
    }

  private:
    std::shared_ptr<EngineModule> module_;
};

}  // namespace

std::unique_ptr<TextRecognizer> makeTesseractRecognizer() {
    return std::make_unique<TesseractRecognizer>(moduleBesideExecutable());
}

std::unique_ptr<TextRecognizer> makeTesseractRecognizer(std::string modulePath) {
    return std::make_unique<TesseractRecognizer>(
        std::make_shared<EngineModule>(std::move(modulePath)));
}

}  // namespace trel::platform::ocr
