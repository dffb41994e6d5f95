#pragma once
// A trel-sim holding a world and a `trel-ax observe-server` connected to it, as the desktop
// application runs them: request lines in, reply lines out.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/harness.h"

namespace trel::tests {

class ObserveServerFixture : public ::testing::Test {
  protected:
    // Call through ASSERT_NO_FATAL_FAILURE, so a test whose server never started does not run.
    void startServer(const std::string& world) {
        auto sim = support::SimProcess::start(world);
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim);
        auto server = sim_->startTrelAx({"observe-server"});
        ASSERT_TRUE(server.ok()) << server.error().describe();
        server_ = std::move(*server);
    }
    // The next line the server writes, null when none came in time.
    nlohmann::json readReply(double seconds = 15) {
        auto line = server_->readLine(seconds);
        EXPECT_TRUE(line) << "no line\n" << server_->errorText();
        return nlohmann::json::parse(line.value_or("null"), nullptr, false);
    }
    // One request line and the reply line that answers it.
    nlohmann::json ask(const std::string& line, double seconds = 20) {
        EXPECT_TRUE(server_->writeLine(line));
        auto reply = server_->readLine(seconds);
        EXPECT_TRUE(reply) << "no reply to " << line << "\n" << server_->errorText();
        return nlohmann::json::parse(reply.value_or("null"), nullptr, false);
    }
    nlohmann::json request(const nlohmann::json& id, const nlohmann::json& request,
                           double seconds = 20) {
        return ask(nlohmann::json{{"id", id}, {"request", request}}.dump(), seconds);
    }
    // The snapshot row whose label is `label`.
    static nlohmann::json row(const nlohmann::json& snapshot, const std::string& label) {
        for (const auto& r : snapshot["result"]["data"]["elements"])
            if (r.value("label", "") == label) return r;
        return nullptr;
    }

    std::unique_ptr<support::SimProcess> sim_;
    std::unique_ptr<support::Child> server_;
};

}  // namespace trel::tests
