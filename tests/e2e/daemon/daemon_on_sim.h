#pragma once
// `trel-ax daemon` on a trel-sim world, reached over its socket as the desktop application reaches
// it: one simulator, one daemon and one connection for each case.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/e2e/daemon/daemon_process.h"
#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace trel::tests {

class DaemonOnSimTest : public support::SimTest {
  protected:
    using json = nlohmann::json;

    // `secret`, when not empty, is a value no reply may carry; `wait` bounds each call.
    explicit DaemonOnSimTest(std::string secret = "",
                             std::chrono::milliseconds wait = std::chrono::milliseconds(20000))
        : secret_(std::move(secret)), wait_(wait) {}

    // The simulator on `world`, the daemon on a socket in its directory, once it is ready, and a
    // connection to it.
    void start(const json& world) {
        ASSERT_NO_FATAL_FAILURE(startSim(world));
        socket_ = sim_->dir().file("d.sock");
        auto child = sim_->startTrelAx({"daemon", "--socket=" + socket_});
        ASSERT_TRUE(child.ok()) << child.error().describe();
        daemon_ = std::move(*child);
        ASSERT_TRUE(daemon_->readLine(20)) << daemon_->errorText();
        client_ = daemon::e2e::DaemonClient::connect(socket_);
        ASSERT_TRUE(client_);
    }
    // One request and its reply (null when none came).
    json call(const std::string& method, json params = json::object()) {
        auto reply = client_->call(
            {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}},
            wait_);
        EXPECT_TRUE(reply) << method;
        const json r = reply.value_or(json());
        if (!secret_.empty()) {
            EXPECT_EQ(r.dump().find(secret_), std::string::npos) << r;
        }
        return r;
    }
    // Every journal entry of `kind` so far.
    json journal(const std::string& kind) {
        json out = json::array();
        auto all = sim_->control().journal();
        EXPECT_TRUE(all.ok());
        if (all.ok())
            for (const json& e : *all)
                if (e["kind"] == kind) out.push_back(e);
        return out;
    }

    std::string socket_;
    std::unique_ptr<support::Child> daemon_;
    std::unique_ptr<daemon::e2e::DaemonClient> client_;
    int id_ = 0;

  private:
    std::string secret_;
    std::chrono::milliseconds wait_;
};

}  // namespace trel::tests
