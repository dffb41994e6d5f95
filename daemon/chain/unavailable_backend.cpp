#include "daemon/chain/unavailable_backend.h"

namespace trel::daemon {
namespace {

BackendResult notBuilt(const char* service) {
    return BackendResult::failure("unavailable",
                                  std::string(service) + " backend is not built yet");
}

class UnavailableCapture final : public RawCaptureBackend {
  public:
    BackendResult captureFrame(std::optional<uint32_t>, std::optional<int64_t>,
                               std::optional<std::string>) override {
        return fail();
    }
    BackendResult captureRegion(std::optional<uint32_t>, Rect,
                                std::optional<std::string>) override {
        return fail();
    }
    BackendResult readMmapRingMeta() override { return fail(); }
    BackendResult capabilities() override { return fail(); }
    BackendResult startWatch(std::optional<uint32_t>, WatchEventHandler) override { return fail(); }
    BackendResult stopWatch() override { return fail(); }
    void closeAndUnlinkFrameFile() override {}

  private:
    static BackendResult fail() { return notBuilt("Screen capture"); }
};

class UnavailableInput final : public InputDriverBackend {
  public:
    BackendResult click(Point, std::string, int64_t, std::vector<std::string>) override {
        return fail();
    }
    BackendResult move(Point) override { return fail(); }
    BackendResult drag(std::vector<Point>, std::string, CancelToken) override { return fail(); }
    BackendResult mouseDown(Point, std::string) override { return fail(); }
    BackendResult mouseUp(std::optional<Point>, std::string) override { return fail(); }
    BackendResult scroll(Point, double, double, std::vector<std::string>) override {
        return fail();
    }
    BackendResult keyChord(std::string) override { return fail(); }
    BackendResult holdKey(std::string, int64_t, CancelToken) override { return fail(); }
    BackendResult typeText(std::string, int64_t, CancelToken) override { return fail(); }

  private:
    static BackendResult fail() { return notBuilt("Input driver"); }
};

class UnavailableAccessibility final : public AccessibilityBackend {
  public:
    BackendResult focusedElement() override { return fail(); }
    BackendResult hitTest(Point) override { return fail(); }
    BackendResult selection() override { return fail(); }
    BackendResult terminalText(int32_t) override { return fail(); }
    BackendResult axSemantic(Point, std::string, std::optional<std::string>) override {
        return fail();
    }
    BackendResult dump(std::optional<int32_t>, std::optional<int64_t>, std::optional<int64_t>, bool,
                       bool, std::optional<int64_t>, CancelToken) override {
        return fail();
    }
    BackendResult pressAt(Point, std::optional<Dict>) override { return fail(); }
    BackendResult typeAt(Point, std::string, std::optional<Dict>) override { return fail(); }
    BackendResult typeFocus(std::string, CancelToken) override { return fail(); }
    BackendResult axAction(std::string, Dict, Dict) override { return fail(); }
    BackendResult axFind(Dict, CancelToken) override { return fail(); }
    BackendResult textMarkers(Dict, CancelToken) override { return fail(); }
    BackendResult dialogFile(Dict, CancelToken) override { return fail(); }

  private:
    static BackendResult fail() { return notBuilt("Accessibility"); }
};

class UnavailableAppControl final : public AppControlBackend {
  public:
    BackendResult frontApp() override { return fail(); }
    BackendResult frontWindow() override { return fail(); }
    BackendResult runningApps() override { return fail(); }
    BackendResult listWindows(bool) override { return fail(); }
    BackendResult desktopState() override { return fail(); }
    BackendResult pbState(bool, std::optional<std::string>) override { return fail(); }
    BackendResult displays() override { return fail(); }
    BackendResult appTabs(int32_t) override { return fail(); }
    BackendResult browserUrl() override { return fail(); }
    BackendResult activateApp(Dict) override { return fail(); }
    BackendResult raiseWindow(int32_t, std::optional<uint32_t>, std::optional<Rect>) override {
        return fail();
    }
    BackendResult closeWindow(int32_t, std::optional<uint32_t>, bool) override { return fail(); }
    BackendResult moveWindow(int32_t, Rect, std::optional<Rect>) override { return fail(); }
    BackendResult windowState(int32_t, std::optional<uint32_t>, std::string) override {
        return fail();
    }
    BackendResult leaveFullscreen(int32_t) override { return fail(); }
    BackendResult promptButton(int32_t, std::optional<uint32_t>, std::string) override {
        return fail();
    }
    BackendResult audioVolume(std::optional<float>) override { return fail(); }
    BackendResult audioMute(std::optional<bool>) override { return fail(); }

  private:
    static BackendResult fail() { return notBuilt("App control"); }
};

class UnavailableTextRecognizer final : public TextRecognizerBackend {
  public:
    BackendResult ocrImage(std::optional<std::string>, std::optional<Rect>,
                           std::optional<std::string>, CancelToken) override {
        return fail();
    }
    BackendResult pixelRows(Dict, CancelToken) override { return fail(); }

  private:
    static BackendResult fail() { return notBuilt("Text recognition"); }
};

}  // namespace

UnavailableServices makeUnavailableServices() {
    auto capture = std::make_shared<UnavailableCapture>();
    auto composite = std::make_shared<CompositeBackend>(
        capture, std::make_shared<UnavailableInput>(), std::make_shared<UnavailableAccessibility>(),
        std::make_shared<UnavailableAppControl>(), std::make_shared<UnavailableTextRecognizer>());
    return {capture, composite};
}

}  // namespace trel::daemon
