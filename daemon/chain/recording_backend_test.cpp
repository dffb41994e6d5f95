#include "daemon/chain/recording_backend.h"

#include <gtest/gtest.h>

#include "daemon/testing/scripted_backend.h"
#include "platform/clock.h"

namespace trel::daemon {
namespace {

using testing::ScriptedAnswer;
using testing::ScriptedBackend;
using testing::ScriptedCall;

class ManualClock final : public platform::Clock {
  public:
    double now() override { return t; }
    double wallNow() override { return 1700000000.5; }
    double t = 100.0;
};

class RecordingBackendTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setClock(&clock_); }
    void TearDown() override { platform::setClock(nullptr); }

    // Every scripted operation takes `stepMs` of the manual clock and answers `answer`.
    std::shared_ptr<ScriptedBackend> scripted(double stepMs, ScriptedAnswer answer = {}) {
        return std::make_shared<ScriptedBackend>([this, stepMs, answer](const ScriptedCall&) {
            clock_.t += stepMs / 1000.0;
            return answer;
        });
    }

    ManualClock clock_;
};

TEST_F(RecordingBackendTest, SpansNameTheirServiceAndOperation) {
    auto inner = scripted(0);
    RecordingBackend rec(*inner);
    (void)rec.ax()->hitTest({1, 2});
    (void)rec.input()->move({1, 2});
    (void)rec.ax()->focusedElement();
    (void)rec.app()->frontApp();
    (void)rec.ax()->selection();
    (void)rec.app()->runningApps();
    (void)rec.capture()->readMmapRingMeta();
    (void)rec.ocr()->pixelRows(Dict::object(), nullptr);
    const std::pair<const char*, const char*> expected[] = {
        {"Accessibility", "hitTest"},          {"InputDriver", "move"},
        {"Accessibility", "focusedElement"},   {"AppControl", "frontApp"},
        {"Accessibility", "selection"},        {"AppControl", "runningApps"},
        {"ScreenCapture", "readMmapRingMeta"}, {"TextRecognizer", "pixelRows"},
    };
    auto spans = rec.recorder().snapshot();
    ASSERT_EQ(spans.size(), std::size(expected));
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].trait, expected[i].first);
        EXPECT_EQ(spans[i].method, expected[i].second);
        EXPECT_TRUE(spans[i].ok);
        EXPECT_FALSE(spans[i].reason);
        EXPECT_EQ(spans[i].atMs, 1700000000500);
    }
}

TEST_F(RecordingBackendTest, CapabilitiesLeaveNoSpan) {
    auto inner = scripted(0);
    RecordingBackend rec(*inner);
    for (int i = 0; i < 5; ++i) (void)rec.capture()->capabilities();
    EXPECT_TRUE(rec.recorder().snapshot().empty());
    EXPECT_EQ(inner->calls().size(), 5u);
}

TEST_F(RecordingBackendTest, DurationsAreRoundedToTwoDecimals) {
    struct Case {
        double stepMs, expected;
    } cases[] = {{1.234, 1.23}, {1.236, 1.24}, {0.004, 0}};
    for (const auto& c : cases) {
        auto inner = scripted(c.stepMs);
        RecordingBackend rec(*inner);
        (void)rec.app()->displays();
        auto spans = rec.recorder().snapshot();
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_DOUBLE_EQ(spans[0].ms, c.expected) << c.stepMs;
    }
}

TEST_F(RecordingBackendTest, FailuresKeepTheirReasonAndPassUnchanged) {
    ScriptedAnswer refused;
    refused.ok = false;
    refused.reason = "permission_denied";
    refused.message = "Accessibility permission not granted";
    auto inner = scripted(0, refused);
    RecordingBackend rec(*inner);
    auto result = rec.input()->click({1, 2}, "left", 1, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "permission_denied");
    EXPECT_EQ(result.errorMessage, "Accessibility permission not granted");
    auto spans = rec.recorder().snapshot();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].method, "click");
    EXPECT_FALSE(spans[0].ok);
    EXPECT_EQ(spans[0].reason, "permission_denied");
}

TEST_F(RecordingBackendTest, ArgumentsAndTokensReachTheInnerService) {
    auto inner = scripted(0);
    RecordingBackend rec(*inner);
    auto token = std::make_shared<DaemonCancelToken>();
    (void)rec.input()->typeText("hi", 7, token);
    auto calls = inner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (nlohmann::json{{"text", "hi"}, {"keyDelayMs", 7}}));
    EXPECT_EQ(calls[0].cancel, token);
}

TEST_F(RecordingBackendTest, TheRecorderKeepsTheNewestSpans) {
    BackendSpanRecorder recorder;
    for (int i = 0; i < 513; ++i)
        recorder.record("AppControl", "m" + std::to_string(i), clock_.t, BackendResult::success());
    auto spans = recorder.snapshot();
    ASSERT_EQ(spans.size(), 512u);
    EXPECT_EQ(spans.front().method, "m1");
    EXPECT_EQ(spans.back().method, "m512");
    EXPECT_EQ(recorder.snapshot().size(), 512u);  // reading does not empty it
    BackendSpanRecorder tiny(0);
    tiny.record("AppControl", "a", clock_.t, BackendResult::success());
    tiny.record("AppControl", "b", clock_.t, BackendResult::success());
    ASSERT_EQ(tiny.snapshot().size(), 1u);
    EXPECT_EQ(tiny.snapshot()[0].method, "b");
}

}  // namespace
}  // namespace trel::daemon
