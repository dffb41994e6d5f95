// Stdin request lines and their routing, the lines held before the handler is set, and the input
// tap's words, fields, scroll thinning and re-enabling.
#include "perception/eyes/stdin_requests.h"

#include <gtest/gtest.h>

#include <ostream>

#include <future>

#include "platform/testing/manual_clock.h"

namespace trel::perception {
namespace {

using nlohmann::json;

struct Calls {
    std::vector<std::string> log;
    EyesRequestTargets targets() {
        EyesRequestTargets t;
        t.screenshot = [this](const std::string& id) { log.push_back("screenshot " + id); };
        t.pixelRows = [this](const std::string& id, bool full, const std::optional<EyesCrop>& c) {
            std::string s = "pixelrows " + id + (full ? " full" : "");
            if (c)
                s += " crop " + std::to_string(static_cast<int>(c->x)) + "," +
                     std::to_string(static_cast<int>(c->w));
            log.push_back(s);
        };
        t.pixelCancel = [this](const std::optional<std::string>& id) {
            log.push_back("cancel " + id.value_or("*"));
        };
        t.refresh = [this](bool full) { log.push_back(full ? "refresh full" : "refresh"); };
        return t;
    }
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct RequestCase {
    const char* name;
    std::string line;
    std::vector<std::string> want;
};
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}
class EyesRequests : public ::testing::TestWithParam<RequestCase> {};
TEST_P(EyesRequests, EachLineStartsItsWorkOrNothing) {
    Calls calls;
    eyesHandleRequest(GetParam().line, calls.targets());
    EXPECT_EQ(calls.log, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, EyesRequests,
    ::testing::Values(
        RequestCase{"Screenshot", R"({"kind":"screenshot","id":"s1"})", {"screenshot s1"}},
        RequestCase{"ScreenshotWithoutId", R"({"kind":"screenshot"})", {}},
        RequestCase{"ScreenshotIdNotText", R"({"kind":"screenshot","id":5})", {}},
        RequestCase{"LongIdIsCut",
                    R"({"kind":"screenshot","id":")" + std::string(150, 'a') + R"("})",
                    {"screenshot " + std::string(100, 'a')}},
        RequestCase{"LongIdIsCutByCharacters",
                    R"({"kind":"screenshot","id":")" + repeat("\xc3\xa9", 120) + R"("})",
                    {"screenshot " + repeat("\xc3\xa9", 100)}},
        RequestCase{
            "PixelRows", R"({"kind":"pixelrows","id":"p","full":true})", {"pixelrows p full"}},
        RequestCase{"PixelRowsFullNotBoolean",
                    R"({"kind":"pixelrows","id":"p","full":1})",
                    {"pixelrows p"}},
        RequestCase{"PixelRowsCrop",
                    R"({"kind":"pixelrows","id":"p","crop":{"x":3,"y":0,"w":9,"h":2}})",
                    {"pixelrows p crop 3,9"}},
        RequestCase{"PixelRowsZeroCropRunsWithout",
                    R"({"kind":"pixelrows","id":"a","crop":{"x":0,"y":0,"w":0,"h":10}})",
                    {"pixelrows a"}},
        RequestCase{"PixelRowsIncompleteCrop",
                    R"({"kind":"pixelrows","id":"a","crop":{"x":0,"y":0,"w":5}})",
                    {"pixelrows a"}},
        RequestCase{"PixelRowsTextCrop",
                    R"({"kind":"pixelrows","id":"a","crop":{"x":"0","y":0,"w":5,"h":5}})",
                    {"pixelrows a"}},
        RequestCase{"PixelRowsWithoutId", R"({"kind":"pixelrows"})", {}},
        RequestCase{"CancelOne", R"({"kind":"pixelcancel","id":"p"})", {"cancel p"}},
        RequestCase{"CancelAll", R"({"kind":"pixelcancel"})", {"cancel *"}},
        RequestCase{"CancelNumberIsAll", R"({"kind":"pixelcancel","id":7})", {"cancel *"}},
        RequestCase{"Refresh", R"({"kind":"refresh"})", {"refresh"}},
        RequestCase{"RefreshFull", R"({"kind":"refresh","full":true})", {"refresh full"}},
        RequestCase{"UnknownKind", R"({"kind":"dance"})", {}},
        RequestCase{"KindNotText", R"({"kind":3})", {}},
        RequestCase{"NotJSON", "screenshot please", {}}, RequestCase{"NotAnObject", "[1,2]", {}},
        // Bytes that are not UTF-8 anywhere in the line (here in the id, then in a key the
        // request does not use) ignore it whole, rather than guess at what was meant.
        RequestCase{"InvalidUTF8InTheId",
                    "{\"kind\":\"screenshot\",\"id\":\"s\xff"
                    "1\"}",
                    {}},
        RequestCase{"InvalidUTF8Elsewhere", "{\"kind\":\"refresh\",\"note\":\"\xc3\x28\"}", {}},
        RequestCase{
            "TooDeep",
            "{\"kind\":\"refresh\",\"x\":" + std::string(600, '[') + std::string(600, ']') + "}",
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EyesStdinRequests, LinesBeforeTheHandlerAreHeldUpTo256AndReplayedInOrder) {
    EyesStdinRequests requests;
    for (int i = 0; i < 300; ++i)
        requests.sync([&requests, i] { requests.deliver(std::to_string(i)); });
    std::vector<std::string> seen;
    requests.setHandler([&seen](const std::string& line) { seen.push_back(line); });
    requests.sync([&requests] { requests.deliver("after"); });
    ASSERT_EQ(seen.size(), 257u);
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen[255], "255");
    EXPECT_EQ(seen.back(), "after");
}

TEST(EyesStdinReader, OverlongLinesAreIgnoredWholeAndTheEndStopsTheReader) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EyesStdinRequests requests;
    std::vector<size_t> sizes;
    requests.setHandler([&sizes](const std::string& line) { sizes.push_back(line.size()); });
    std::promise<void> ended;
    eyesStartStdinReader(requests, fds[0], [&ended] { ended.set_value(); });
    std::string text = std::string(65536, 'a') + "\n" + std::string(65537, 'b') + "\nshort\n";
    std::thread writer([&] {
        size_t off = 0;
        while (off < text.size()) {
            ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    writer.join();
    ::close(fds[0]);
    requests.sync([] {});
    EXPECT_EQ(sizes, (std::vector<size_t>{65536, 5}));
}

class FakeTap final : public platform::EventTap {
  public:
    void enable(bool on) override {
        on_ = on;
        ++enables;
    }
    bool enabled() override { return on_; }
    int enables = 0;

  private:
    bool on_ = false;
};

class EyesInput : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setClock(&clock_);
        tap_ = std::make_shared<FakeTap>();
        eyesInputTap() = EyesInputTap{tap_, &emitter_, -1e18};
    }
    void TearDown() override {
        eyesInputTap() = EyesInputTap{};
        platform::setClock(nullptr);
    }
    void event(platform::EventType type, std::map<uint32_t, int64_t> fields = {}) {
        platform::Event e;
        e.type = type;
        e.keyCode = 36;
        e.fields = std::move(fields);
        eyesInputCallback(type, e);
    }
    std::vector<json> take() {
        std::vector<json> out;
        for (auto& l : lines_) out.push_back(json::parse(l));
        lines_.clear();
        return out;
    }
    platform::testing::ManualClock clock_;
    std::vector<std::string> lines_;
    EyesEmitter emitter_{[this](const std::string& l) { lines_.push_back(l); }};
    std::shared_ptr<FakeTap> tap_;
};

TEST_F(EyesInput, EventsBecomeInputWordsWithTheirSourceAndNeverKeyCodes) {
    using platform::EventType;
    event(EventType::KeyDown, {{41, 0}, {45, 1}});
    event(EventType::FlagsChanged);
    event(EventType::LeftMouseDown, {{41, 321}, {45, 0}});
    event(EventType::RightMouseDown);
    event(EventType::OtherMouseDown);
    auto lines = take();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["input"], "key");
    EXPECT_EQ(lines[0]["eventType"], 10);
    EXPECT_EQ(lines[0]["sourceState"], 1);
    EXPECT_EQ(lines[1]["input"], "key");
    EXPECT_EQ(lines[1]["eventType"], 12);
    EXPECT_EQ(lines[2]["input"], "mouse");
    EXPECT_EQ(lines[2]["sourcePid"], 321);
    EXPECT_EQ(lines[4]["eventType"], 25);
    for (const auto& l : lines) {
        EXPECT_FALSE(l.contains("keyCode")) << l;
        EXPECT_EQ(l.size(), 8u) << l;
    }
}

TEST_F(EyesInput, ScrollsAreThinnedToOneEveryFiftyMillisecondsOfTheMonotonicClock) {
    using platform::EventType;
    event(EventType::ScrollWheel);
    clock_.advance(0.03);
    event(EventType::ScrollWheel);
    clock_.advance(0.03);
    event(EventType::ScrollWheel);
    clock_.advance(0.049);
    event(EventType::ScrollWheel);
    clock_.advance(0.002);
    event(EventType::ScrollWheel);
    auto lines = take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["input"], "scroll");
}

TEST_F(EyesInput, ATapTheSystemSwitchedOffIsSwitchedOnAgainSilently) {
    eyesInputCallback(platform::EventType::TapDisabledByTimeout, {});
    eyesInputCallback(platform::EventType::TapDisabledByUserInput, {});
    EXPECT_EQ(tap_->enables, 2);
    EXPECT_TRUE(tap_->enabled());
    EXPECT_TRUE(take().empty());
}

TEST(EyesInputMask, TheTapListensToKeysFlagsButtonsAndTheWheel) {
    EXPECT_EQ(eyesInputMask(), (1ull << 10) | (1ull << 12) | (1ull << 1) | (1ull << 3) |
                                   (1ull << 25) | (1ull << 22));
}

}  // namespace
}  // namespace trel::perception
