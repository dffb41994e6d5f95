#pragma once
// A private home and script tool for the tests of the scripted sources: HOME points at a fresh
// directory (the automation cache lives there), and the script tool is a small shell program
// written into it, which the simulated platform runs in place of the stand-in.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/manual_clock.h"

namespace trel::sources::testing {

class ScriptHome {
  public:
    ScriptHome() {
        char pattern[] = "/tmp/trel-w3.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        dir_ = made ? made : "/tmp";
        keep("HOME", home_);
        keep("TREL_SIM_OSASCRIPT", tool_);
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("TREL_SIM_OSASCRIPT");
    }
    ~ScriptHome() {
        restore("HOME", home_);
        restore("TREL_SIM_OSASCRIPT", tool_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScriptHome(const ScriptHome&) = delete;
    ScriptHome& operator=(const ScriptHome&) = delete;

    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    std::string cachePath() const { return dir_ + "/Library/Caches/trel-ax/automation.json"; }

    // Installs a shell program as the script tool; its path.
    std::string tool(const std::string& body) {
        std::string path = file("tool.sh");
        write("tool.sh", "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0700);
        ::setenv("TREL_SIM_OSASCRIPT", path.c_str(), 1);
        return path;
    }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::optional<std::string> read(const std::string& name) const { return readPath(file(name)); }
    // The scripts the stand-in tool was given, in the order they ran ("script.0", "script.1", …).
    std::vector<std::string> scripts() const {
        std::vector<std::string> out;
        for (int i = 0;; ++i) {
            auto s = read("script." + std::to_string(i));
            if (!s) return out;
            out.push_back(*s);
        }
    }
    static std::optional<std::string> readPath(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void writeCache(const nlohmann::json& cache) const {
        std::filesystem::create_directories(dir_ + "/Library/Caches/trel-ax");
        std::ofstream(cachePath()) << cache.dump();
    }
    nlohmann::json cache() const {
        auto text = readPath(cachePath());
        if (!text) return nullptr;
        return nlohmann::json::parse(*text, nullptr, false);
    }

  private:
    static void keep(const char* name, std::optional<std::string>& into) {
        if (const char* v = ::getenv(name)) into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::string dir_;
    std::optional<std::string> home_, tool_;
};

// Moves a manual clock on while a wait runs, so waits of seconds end in milliseconds. `hold`, when
// given, pauses it while work on another thread that the clock must not outrun is still under way.
class Ticker {
  public:
    explicit Ticker(platform::testing::ManualClock& clock, std::function<bool()> hold = {})
        : thread_([this, &clock, hold = std::move(hold)] {
              while (!stop_) {
                  if (!hold || !hold()) clock.advance(0.03);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Ticker() {
        stop_ = true;
        thread_.join();
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace trel::sources::testing
