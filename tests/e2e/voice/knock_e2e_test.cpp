// knock against trel-sim: the motion sensor's registry entries and driver, input reports paced in
// world time, the lines on standard output, and the driver's report interval put back once.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

constexpr int64_t PAGE = 0xFF00;
constexpr int64_t IO_ERROR = -536870212;  // 0xE00002BC

json service(int64_t id, const char* cls, json props, json extra = json::object()) {
    extra["id"] = id;
    extra["class"] = cls;
    extra["properties"] = props;
    return extra;
}

json sensorProps(json more = json::object()) {
    more["PrimaryUsagePage"] = PAGE;
    more["PrimaryUsage"] = 3;
    return more;
}

// One sensor device (101) with its driver (201, interval 5000), plus entries that do not match.
json world(json device = json::object(), json driverProps = sensorProps({{"ReportInterval", 5000}}),
           json matchingFails = json::array()) {
    return {{"registry",
             {{"matchingFails", matchingFails},
              {"services",
               json::array({service(101, "AppleSPUHIDDevice", sensorProps(), device),
                            service(102, "AppleSPUHIDDevice",
                                    {{"PrimaryUsagePage", PAGE}, {"PrimaryUsage", 4}}),
                            service(103, "AppleSPUHIDDevice",
                                    {{"PrimaryUsagePage", PAGE}, {"PrimaryUsage", "3"}}),
                            service(104, "AppleSPUHIDDevice", {{"PrimaryUsage", 3}}),
                            service(105, "AppleSPUHIDDevice",
                                    {{"PrimaryUsagePage", PAGE}, {"PrimaryUsage", 3.5}}),
                            service(201, "AppleSPUHIDDriver", driverProps),
                            service(202, "AppleSPUHIDDriver", {{"PrimaryUsagePage", 1}})})}}}};
}

class Knock : public ::testing::Test {
  protected:
    void start(const json& w) {
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
    }
    std::vector<json> journal(const char* kind) {
        auto j = sim_->control().journal();
        EXPECT_TRUE(j.ok());
        std::vector<json> out;
        if (j.ok())
            for (const json& e : *j)
                if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }
    // The report-interval values set, in order.
    std::vector<int64_t> intervals() {
        std::vector<int64_t> out;
        for (const json& e : journal("io.setProperty"))
            if (e["key"] == "ReportInterval") out.push_back(e["value"].get<int64_t>());
        return out;
    }
    std::vector<std::string> keysSet() {
        std::vector<std::string> out;
        for (const json& e : journal("io.setProperty")) out.push_back(e["key"].get<std::string>());
        return out;
    }
    void push(json reports, double every = 0) {
        auto r =
            sim_->control().command({{"op", "world.hid"}, {"reports", reports}, {"every", every}});
        ASSERT_TRUE(r.ok()) << r.error().describe();
    }
    // Quiet samples for `seconds` at 200 a second, with a knock of `g` at each offset.
    json trace(double seconds, std::vector<double> knocks, double g = 0.8) {
        json out = json::array();
        const int n = static_cast<int>(seconds * 200);
        for (int i = 0; i < n; ++i) {
            double z = -1;
            for (double k : knocks)
                if (i == static_cast<int>(k * 200)) z += g;
            out.push_back({{"xyz", {0.0, 0.0, z}}});
        }
        return out;
    }
    // The command once its devices are open; with `ready`, once a report made it print its ready
    // line (by then its signal handlers are in place).
    std::unique_ptr<Child> listen(bool underParent = false, bool ready = true) {
        auto c =
            underParent ? sim_->startTrelAxUnderParent({"knock"}) : sim_->startTrelAx({"knock"});
        EXPECT_TRUE(c.ok());
        if (!c.ok()) return nullptr;
        auto opened = sim_->control().waitFor({{"kind", "hid.open"}}, 15);
        EXPECT_TRUE(opened.ok());
        if (ready) {
            push(trace(0.5, {}), 0.005);
            EXPECT_EQ((*c)->readLine(15), json({{"ready", true}, {"devices", 1}}).dump());
        }
        return std::move(c).value();
    }

    std::unique_ptr<SimProcess> sim_;
};

TEST_F(Knock, ProbeTellsAndTouchesNothing) {
    struct Row {
        json world;
        bool available;
    };
    for (const Row& r :
         {Row{world(), true}, Row{world({}, sensorProps(), {"AppleSPUHIDDevice"}), false},
          Row{json{{"registry", json::object()}}, false}}) {
        start(r.world);
        auto out = sim_->runTrelAx({"knock", "--probe", "extra"});
        EXPECT_EQ(out.status, 0);
        const json expected = {{"available", r.available}};
        EXPECT_EQ(out.out, expected.dump() + "\n");
        EXPECT_TRUE(journal("io.setProperty").empty());
        EXPECT_TRUE(journal("hid.open").empty());
    }
}

TEST_F(Knock, NoSensor) {
    for (const json& w :
         {json{{"registry", json::object()}}, world({}, sensorProps(), {"AppleSPUHIDDevice"})}) {
        start(w);
        auto out = sim_->runTrelAx({"knock"});
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(json::parse(out.out), (json{{"ready", false}, {"error", "no-sensor"}}));
        EXPECT_TRUE(journal("io.setProperty").empty());
    }
}

TEST_F(Knock, OpenFailedRestoresOnce) {
    for (const json& device : {json{{"open", IO_ERROR}}, json{{"create", "fails"}}}) {
        start(world(device));
        auto out = sim_->runTrelAx({"knock"});
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(json::parse(out.out), (json{{"ready", false}, {"error", "open-failed"}}));
        EXPECT_EQ(keysSet(), (std::vector<std::string>{"SensorPropertyReportingState",
                                                       "SensorPropertyPowerState", "ReportInterval",
                                                       "ReportInterval"}));
        EXPECT_EQ(intervals(), (std::vector<int64_t>{1000, 5000}));
        // Only the matching driver was woken, and it was released once.
        for (const json& e : journal("io.setProperty")) EXPECT_EQ(e["entry"], 201);
        int released201 = 0;
        for (const json& e : journal("io.release")) released201 += e["entry"] == 201;
        EXPECT_EQ(released201, 1);
    }
}

TEST_F(Knock, DriverWithoutANumberKeepsTheNewInterval) {
    for (const json& props : {sensorProps(), sensorProps({{"ReportInterval", "fast"}})}) {
        start(world({{"open", IO_ERROR}}, props));
        EXPECT_EQ(sim_->runTrelAx({"knock"}).status, 2);
        EXPECT_EQ(intervals(), (std::vector<int64_t>{1000}));
    }
}

TEST_F(Knock, DriverMatchingFailsStillListens) {
    start(world({}, sensorProps({{"ReportInterval", 5000}}), {"AppleSPUHIDDriver"}));
    auto c = listen();
    ASSERT_TRUE(c);
    EXPECT_TRUE(intervals().empty());
    EXPECT_TRUE(c->signal(SIGTERM));
    EXPECT_EQ(c->wait(10), 0);
}

TEST_F(Knock, ReadyAtTheFirstLongReportThenKnocks) {
    start(world());
    auto c = listen(false, false);
    ASSERT_TRUE(c);
    // Short reports are not the first report.
    push(json::array(
        {{{"hex", "00112233445566778899aabbccddeeff00"}}, {{"xyz", {0, 0, -1}}, {"length", 17}}}));
    push(trace(0.5, {}), 0.005);
    EXPECT_EQ(c->readLine(10), json({{"ready", true}, {"devices", 1}}).dump());
    push(trace(2.0, {0.3, 0.6}), 0.005);
    auto line = c->readLine(15);
    ASSERT_TRUE(line) << c->errorText();
    json j = json::parse(*line);
    EXPECT_EQ(j["knock"], 2);
    EXPECT_GT(j["peakMg"].get<int64_t>(), 500);
    EXPECT_FALSE(j.contains("ignored"));
    // A triple, in reports longer than 64 bytes (cut to the buffer).
    json triple = trace(2.0, {0.3, 0.55, 0.8});
    for (auto& r : triple) r["length"] = 100;
    push(triple, 0.005);
    line = c->readLine(15);
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["knock"], 3);
    // One knock, and four, print nothing; the double after them does.
    push(trace(1.5, {0.3}), 0.005);
    push(trace(2.0, {0.2, 0.4, 0.6, 0.8}), 0.005);
    push(trace(2.0, {0.3, 0.6}), 0.005);
    line = c->readLine(20);
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["knock"], 2);
    EXPECT_TRUE(c->signal(SIGINT));
    EXPECT_EQ(c->wait(10), 0);
    EXPECT_EQ(intervals(), (std::vector<int64_t>{1000, 5000}));
}

TEST_F(Knock, HeldModifierFlagsInput) {
    start(world());
    auto c = listen();
    ASSERT_TRUE(c);
    ASSERT_TRUE(
        sim_->control()
            .command({{"op", "world.event"}, {"type", 12}, {"keyCode", 56}, {"flags", 0x20002}})
            .ok());
    push(trace(2.0, {0.3, 0.6}), 0.005);
    auto line = c->readLine(15);
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["ignored"], "input");
    EXPECT_TRUE(c->signal(SIGTERM));
    EXPECT_EQ(c->wait(10), 0);
}

TEST_F(Knock, EveryEndRestoresOnce) {
    for (int way : {SIGTERM, SIGINT, 0}) {
        start(world());
        auto c = listen(way == 0);
        ASSERT_TRUE(c);
        if (way == 0)
            EXPECT_TRUE(c->killParent());
        else
            EXPECT_TRUE(c->signal(way));
        EXPECT_EQ(c->wait(15), 0) << way;
        EXPECT_EQ(intervals(), (std::vector<int64_t>{1000, 5000})) << way;
        EXPECT_EQ(c->takeOutput(), "");
    }
}

}  // namespace
