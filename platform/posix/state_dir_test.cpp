// State files against what another local user may plant beside them.
#include "platform/posix/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace trel::platform::posix {
namespace {

class Scratch {
  public:
    Scratch() {
        char pattern[] = "/tmp/trel-state-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~Scratch() {
        std::string cmd = "rm -rf '" + path_ + "'";
        (void)std::system(cmd.c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t typeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

struct PlantCase {
    const char* name;
    // What another user left at the temporary name the write tries first.
    void (*plant)(const std::string& at, const std::string& victim);
    mode_t plantedType;  // 0: nothing planted
};

TEST(AtomicWrite, NothingPlantedAtTheTemporaryNameIsOpenedOrFollowed) {
    const PlantCase cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, 0},
        {"a FIFO", [](const std::string& at, const std::string&) { ::mkfifo(at.c_str(), 0666); },
         S_IFIFO},
        {"a link to a victim",
         [](const std::string& at, const std::string& victim) {
             (void)::symlink(victim.c_str(), at.c_str());
         },
         S_IFLNK},
        {"a regular file",
         [](const std::string& at, const std::string&) { std::ofstream(at) << "planted"; },
         S_IFREG},
    };
    for (const auto& c : cases) {
        Scratch dir;
        const std::string target = dir.file("note.json");
        const std::string victim = dir.file("victim");
        std::ofstream(victim) << "precious";
        const std::string first = target + ".tmp." + std::to_string(::getpid());
        c.plant(first, victim);
        // A FIFO opened for writing would block here until a reader came: it must not be.
        auto written = atomicWriteFile(target, "{\"pid\":1}");
        ASSERT_TRUE(written.ok()) << c.name << ": " << written.error().describe();
        EXPECT_EQ(contentsOf(target), "{\"pid\":1}") << c.name;
        EXPECT_EQ(typeOf(target), static_cast<mode_t>(S_IFREG)) << c.name;
        EXPECT_EQ(contentsOf(victim), "precious") << c.name;
        EXPECT_EQ(typeOf(first), c.plantedType) << c.name << ": what was planted stays as it was";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
}

struct DirectoryCase {
    const char* name;
    bool (*make)(const std::string& at, const std::string& real);
    bool trusted;
};

TEST(PrivateDirectory, OnlyOurOwn0700DirectoryItselfCounts) {
    const DirectoryCase cases[] = {
        {"0700",
         [](const std::string& at, const std::string&) { return ::mkdir(at.c_str(), 0700) == 0; },
         true},
        {"0750",
         [](const std::string& at, const std::string&) {
             return ::mkdir(at.c_str(), 0700) == 0 && ::chmod(at.c_str(), 0750) == 0;
         },
         false},
        {"0701 with sticky bit",
         [](const std::string& at, const std::string&) {
             return ::mkdir(at.c_str(), 0700) == 0 && ::chmod(at.c_str(), 01700) == 0;
         },
         false},
        {"a link to a 0700 directory",
         [](const std::string& at, const std::string& real) {
             return ::mkdir(real.c_str(), 0700) == 0 && ::symlink(real.c_str(), at.c_str()) == 0;
         },
         false},
        {"a file",
         [](const std::string& at, const std::string&) {
             std::ofstream(at) << "x";
             return ::chmod(at.c_str(), 0700) == 0;
         },
         false},
        {"missing", [](const std::string&, const std::string&) { return true; }, false},
    };
    for (const auto& c : cases) {
        Scratch dir;
        ASSERT_TRUE(c.make(dir.file("d"), dir.file("real"))) << c.name;
        EXPECT_EQ(isPrivateDirectory(dir.file("d")), c.trusted) << c.name;
    }
    if (::geteuid() == 0) {
        Scratch dir;
        const std::string d = dir.file("d");
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(isPrivateDirectory(d)) << "another user's";
    }
}

}  // namespace
}  // namespace trel::platform::posix
