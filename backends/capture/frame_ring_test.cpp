// The frame file byte for byte: creation, the header, the sequence protocol, refused sizes, the
// wrap of the counter, closing and re-creating, and a reader of its own mapping that runs while
// frames are written and never accepts a torn one.
#include "backends/capture/frame_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace trel::backends {
namespace {

class TempDir {
  public:
    TempDir() {
        std::string pattern = "/tmp/trel-ring-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The file as a reader in another process sees it: its own read-only mapping.
class Reader {
  public:
    explicit Reader(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0)
            base_ = static_cast<unsigned char*>(
                ::mmap(nullptr, TREL_MMAP_FILE_BYTES, PROT_READ, MAP_SHARED, fd_, 0));
    }
    ~Reader() {
        if (base_ != nullptr && base_ != MAP_FAILED) ::munmap(base_, TREL_MMAP_FILE_BYTES);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return base_ != nullptr && base_ != MAP_FAILED; }
    MmapRingHeader header() const { return readRingHeader(base_); }
    const unsigned char* bytes() const { return base_; }
    // The two-header read: a whole frame, or nothing while one is being written.
    bool frame(MmapRingHeader& h, std::vector<unsigned char>& payload) const {
        const MmapRingHeader first = header();
        if (first.seq == 0 || first.payloadBytes == 0 ||
            first.payloadBytes > TREL_MMAP_MAX_PAYLOAD_BYTES)
            return false;
        payload.resize(first.payloadBytes);
        std::memcpy(payload.data(), base_ + first.payloadOffset, first.payloadBytes);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const MmapRingHeader second = header();
        if (!(first == second)) return false;
        h = first;
        return true;
    }

  private:
    int fd_ = -1;
    unsigned char* base_ = nullptr;
};

std::vector<unsigned char> filled(size_t n, unsigned char v) {
    return std::vector<unsigned char>(n, v);
}

TEST(MmapFrameRing, PixelFormatsAreOneToFour) {
    EXPECT_FALSE(mmapPixelFormat(0));
    EXPECT_EQ(mmapPixelFormat(1), MmapPixelFormat::bgra);
    EXPECT_EQ(mmapPixelFormat(2), MmapPixelFormat::jpeg);
    EXPECT_EQ(mmapPixelFormat(3), MmapPixelFormat::png);
    EXPECT_EQ(mmapPixelFormat(4), MmapPixelFormat::webp);
    EXPECT_FALSE(mmapPixelFormat(5));
}

TEST(MmapFrameRing, TheDefaultPathIsAFreshNameInThePrivateDirectory) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    {
        MmapFrameRing ring;
        const std::string prefix =
            dir.path() + "/trel-ax/trel-ax-ring-" + std::to_string(::getpid()) + "-";
        ASSERT_EQ(ring.path().rfind(prefix, 0), 0u) << ring.path();
        const std::string rest = ring.path().substr(prefix.size());
        ASSERT_EQ(rest.size(), 9u) << rest;
        EXPECT_EQ(rest.substr(4), ".mmap");
        const int n = std::stoi(rest.substr(0, 4));
        EXPECT_GE(n, 1000);
        EXPECT_LE(n, 9999);
        EXPECT_FALSE(std::filesystem::exists(ring.path())) << "construction creates nothing";
        ASSERT_TRUE(ring.ensureMapped());
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() + "/trel-ax").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(MmapFrameRing, TheFirstWriteCreatesTheFileAndReturnsSequenceOne) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    EXPECT_FALSE(std::filesystem::exists(ring.path()));
    const auto pixels = filled(4 * 3 * 2, 0xab);
    auto stamp = ring.writeFrame(pixels.data(), 24, 3, 2, 12, MmapPixelFormat::bgra, 7);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->seq, 1u);
    struct stat st {};
    ASSERT_EQ(::stat(ring.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 16'777'280);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    Reader reader(ring.path());
    ASSERT_TRUE(reader.ok());
    const unsigned char* b = reader.bytes();
    EXPECT_EQ(std::vector<unsigned char>(b, b + 4),
              (std::vector<unsigned char>{0x52, 0x4C, 0x52, 0x54}));
    const MmapRingHeader h = reader.header();
    EXPECT_EQ(h.magic, TREL_MMAP_MAGIC);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.seq, 1u);
    EXPECT_EQ(h.width, 3u);
    EXPECT_EQ(h.height, 2u);
    EXPECT_EQ(h.stride, 12u);
    EXPECT_EQ(h.format, 1u);
    EXPECT_EQ(h.displayId, 7u);
    EXPECT_EQ(h.flags, 1u);
    EXPECT_EQ(h.timestampNs, stamp->timestampNs);
    EXPECT_GT(h.timestampNs, 0u);
    EXPECT_LE(h.timestampNs, monotonicUptimeNs());
    EXPECT_EQ(h.payloadOffset, 64u);
    EXPECT_EQ(h.payloadBytes, 24u);
    EXPECT_EQ(std::vector<unsigned char>(b + 64, b + 88), pixels);
    EXPECT_EQ(b[88], 0) << "the rest of a new file is zero";
}

TEST(MmapFrameRing, MappingWritesTheInitialHeader) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    ASSERT_TRUE(ring.ensureMapped());
    Reader reader(ring.path());
    ASSERT_TRUE(reader.ok());
    MmapRingHeader want;
    want.magic = TREL_MMAP_MAGIC;
    want.version = 1;
    want.format = 1;
    want.payloadOffset = 64;
    EXPECT_EQ(reader.header(), want);
    EXPECT_TRUE(ring.ensureMapped()) << "mapped once, true again";
}

struct SizeCase {
    const char* name;
    int64_t count;
    bool accepted;
};

class FrameSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameSizes, OnlyOneByteTo16MiBIsWritten) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    const auto first = filled(8, 1);
    ASSERT_TRUE(ring.writeFrame(first.data(), 8, 2, 1, 8, MmapPixelFormat::bgra, 1));
    Reader reader(ring.path());
    const MmapRingHeader before = reader.header();
    std::vector<unsigned char> big(static_cast<size_t>(TREL_MMAP_MAX_PAYLOAD_BYTES) + 1, 9);
    auto stamp =
        ring.writeFrame(big.data(), GetParam().count, 2048, 2048, 8192, MmapPixelFormat::bgra, 2);
    EXPECT_EQ(stamp.has_value(), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(stamp->seq, 2u);
        EXPECT_EQ(reader.header().payloadBytes, static_cast<uint64_t>(GetParam().count));
        EXPECT_EQ(reader.bytes()[64 + GetParam().count - 1], 9);
    } else {
        EXPECT_EQ(reader.header(), before) << "a refused frame touches nothing";
        auto next = ring.writeFrame(first.data(), 8, 2, 1, 8, MmapPixelFormat::bgra, 1);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->seq, 2u) << "nor the counter";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizes,
                         ::testing::Values(SizeCase{"zero", 0, false},
                                           SizeCase{"negative", -1, false},
                                           SizeCase{"one", 1, true},
                                           SizeCase{"exactly16MiB", 16'777'216, true},
                                           SizeCase{"oneOver", 16'777'217, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MmapFrameRing, TheCounterWrapsToOneNeverZero) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    ring.continueAfter(UINT64_MAX - 1);
    const auto b = filled(4, 1);
    EXPECT_EQ(ring.writeFrame(b.data(), 4, 1, 1, 4, MmapPixelFormat::bgra, 1)->seq, UINT64_MAX);
    EXPECT_EQ(ring.writeFrame(b.data(), 4, 1, 1, 4, MmapPixelFormat::bgra, 1)->seq, 1u);
    EXPECT_EQ(ring.writeFrame(b.data(), 4, 1, 1, 4, MmapPixelFormat::bgra, 1)->seq, 2u);
}

TEST(MmapFrameRing, EncodedFramesHaveNoStrideAndNegativeSizesAreZero) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    const auto b = filled(10, 3);
    ASSERT_TRUE(ring.writeFrame(b.data(), 10, 640, 480, 0, MmapPixelFormat::webp, 4));
    Reader reader(ring.path());
    EXPECT_EQ(reader.header().stride, 0u);
    EXPECT_EQ(reader.header().format, 4u);
    ASSERT_TRUE(ring.writeFrame(b.data(), 10, -5, -1, -4, MmapPixelFormat::jpeg, 4));
    EXPECT_EQ(reader.header().width, 0u);
    EXPECT_EQ(reader.header().height, 0u);
    EXPECT_EQ(reader.header().stride, 0u);
}

TEST(MmapFrameRing, MetaHasSixKeysUnmappedAndSeventeenMapped) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    nlohmann::json meta = ring.readMeta();
    EXPECT_EQ(meta, nlohmann::json({{"ok", true},
                                    {"mapped", false},
                                    {"path", ring.path()},
                                    {"ringPath", ring.path()},
                                    {"seq", 0},
                                    {"maxBytes", 16'777'216}}));
    const auto b = filled(12, 3);
    auto stamp = ring.writeFrame(b.data(), 12, 1, 3, 4, MmapPixelFormat::bgra, 9);
    meta = ring.readMeta();
    EXPECT_EQ(meta.size(), 17u) << meta;
    EXPECT_EQ(meta["mapped"], true);
    EXPECT_EQ(meta["magic"], TREL_MMAP_MAGIC);
    EXPECT_EQ(meta["version"], 1);
    EXPECT_EQ(meta["seq"], 1);
    EXPECT_EQ(meta["width"], 1);
    EXPECT_EQ(meta["height"], 3);
    EXPECT_EQ(meta["stride"], 4);
    EXPECT_EQ(meta["format"], 1);
    EXPECT_EQ(meta["displayId"], 9);
    EXPECT_EQ(meta["flags"], 1);
    EXPECT_EQ(meta["timestampNs"], stamp->timestampNs);
    EXPECT_EQ(meta["payloadOffset"], 64);
    EXPECT_EQ(meta["payloadBytes"], 12);
    EXPECT_EQ(meta["maxBytes"], 16'777'216);
    ring.closeAndUnlink();
    EXPECT_EQ(ring.readMeta()["seq"], 1) << "closed, the counter is still reported";
}

TEST(MmapFrameRing, ClosingDeletesAndALaterWriteStartsAFreshFileContinuingTheCount) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    const auto big = filled(100, 7);
    ASSERT_TRUE(ring.writeFrame(big.data(), 100, 5, 5, 20, MmapPixelFormat::bgra, 1));
    ASSERT_TRUE(ring.writeFrame(big.data(), 100, 5, 5, 20, MmapPixelFormat::bgra, 1));
    ring.closeAndUnlink();
    EXPECT_FALSE(std::filesystem::exists(ring.path()));
    ring.closeAndUnlink();  // twice is harmless
    const auto small = filled(4, 1);
    auto stamp = ring.writeFrame(small.data(), 4, 1, 1, 4, MmapPixelFormat::bgra, 1);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->seq, 3u);
    Reader reader(ring.path());
    EXPECT_EQ(reader.bytes()[64 + 4], 0) << "what the old file held is gone";
}

TEST(MmapFrameRing, AFileLeftAtThePathIsReplacedNeverFollowed) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    {
        FILE* f = std::fopen(victim.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me", f);
        std::fclose(f);
    }
    const std::string path = dir.file("r.mmap");
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    MmapFrameRing ring(path);
    ASSERT_TRUE(ring.ensureMapped());
    EXPECT_EQ(std::filesystem::file_size(victim), 7u) << "the link's target is untouched";
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 16'777'280);
}

TEST(MmapFrameRing, AMappingThatCannotBeMadeRefusesTheWrite) {
    MmapFrameRing ring("/nonexistent-dir-for-trel/r.mmap");
    const auto b = filled(4, 1);
    EXPECT_FALSE(ring.ensureMapped());
    EXPECT_FALSE(ring.writeFrame(b.data(), 4, 1, 1, 4, MmapPixelFormat::bgra, 1));
    EXPECT_EQ(ring.readMeta()["mapped"], false);
}

// Frames of changing sizes whose every byte is their sequence number: a reader that accepts a
// frame mixing two writes, or one of the wrong length, has been handed a torn frame.
TEST(MmapFrameRing, AConcurrentReaderNeverSeesATornFrame) {
    TempDir dir;
    MmapFrameRing ring(dir.file("r.mmap"));
    ASSERT_TRUE(ring.ensureMapped());
    Reader reader(ring.path());
    ASSERT_TRUE(reader.ok());
    constexpr int FRAMES = 3000;
    auto sizeOf = [](uint64_t seq) { return size_t{4096} + (seq % 7) * 65536; };
    std::atomic<bool> done{false};
    std::atomic<int> whole{0}, torn{0};
    std::thread readerThread([&] {
        MmapRingHeader h;
        std::vector<unsigned char> payload;
        while (!done.load()) {
            if (!reader.frame(h, payload)) continue;
            bool ok = payload.size() == sizeOf(h.seq) && h.width == h.seq % 1000;
            for (size_t i = 0; ok && i < payload.size(); i += 61)
                ok = payload[i] == static_cast<unsigned char>(h.seq);
            ok = ok && payload.back() == static_cast<unsigned char>(h.seq);
            (ok ? whole : torn)++;
        }
    });
    std::vector<unsigned char> buffer(sizeOf(6));
    for (int i = 0; i < FRAMES; ++i) {
        const uint64_t next = static_cast<uint64_t>(i) + 1;
        std::fill(buffer.begin(), buffer.end(), static_cast<unsigned char>(next));
        auto stamp =
            ring.writeFrame(buffer.data(), static_cast<int64_t>(sizeOf(next)),
                            static_cast<int64_t>(next % 1000), 1, 0, MmapPixelFormat::jpeg, 1);
        ASSERT_TRUE(stamp);
        ASSERT_EQ(stamp->seq, next);
    }
    done = true;
    readerThread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(whole.load(), 0);
}

}  // namespace
}  // namespace trel::backends
