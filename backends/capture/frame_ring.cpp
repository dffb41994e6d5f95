#include "backends/capture/frame_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/posix/state_dir.h"

namespace trel::backends {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the frame file is little-endian and written with native stores");

constexpr size_t SEQ_OFFSET = 8;

std::string defaultPath() {
    std::random_device seed;
    std::uniform_int_distribution<int> pick(1000, 9999);
    return platform::posix::userStateDirectoryPath() + "/trel-ax-ring-" +
           std::to_string(::getpid()) + "-" + std::to_string(pick(seed)) + ".mmap";
}

template <class T>
void put(unsigned char* base, size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

template <class T>
T get(const unsigned char* base, size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

// The sequence field on its own, as the signal readers watch.
void storeSeq(unsigned char* base, uint64_t seq) {
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base + SEQ_OFFSET))
        .store(seq, std::memory_order_seq_cst);
}

void writeHeader(unsigned char* base, const MmapRingHeader& h) {
    // magic and version as one 8-byte store, then the fields, and the sequence number last: a
    // reader that finds it non-zero and unchanged around its copy has read a whole header, even
    // when this writer stops halfway through one.
    put<uint64_t>(base, 0, uint64_t{h.magic} | (uint64_t{h.version} << 32));
    put(base, 16, h.width);
    put(base, 20, h.height);
    put(base, 24, h.stride);
    put(base, 28, h.format);
    put(base, 32, h.displayId);
    put(base, 36, h.flags);
    put(base, 40, h.timestampNs);
    put(base, 48, h.payloadOffset);
    put(base, 56, h.payloadBytes);
    storeSeq(base, h.seq);
}

MmapRingHeader initialHeader() {
    MmapRingHeader h;
    h.magic = TREL_MMAP_MAGIC;
    h.version = TREL_MMAP_VERSION;
    h.format = static_cast<uint32_t>(MmapPixelFormat::bgra);
    h.payloadOffset = TREL_MMAP_HEADER_BYTES;
    return h;
}

uint32_t field32(int64_t v) {
    return v < 0 ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

std::optional<MmapPixelFormat> mmapPixelFormat(uint32_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<MmapPixelFormat>(raw);
}

MmapRingHeader readRingHeader(const unsigned char* base) {
    MmapRingHeader h;
    h.magic = get<uint32_t>(base, 0);
    h.version = get<uint32_t>(base, 4);
    h.seq = std::atomic_ref<const uint64_t>(*reinterpret_cast<const uint64_t*>(base + SEQ_OFFSET))
                .load(std::memory_order_seq_cst);
    h.width = get<uint32_t>(base, 16);
    h.height = get<uint32_t>(base, 20);
    h.stride = get<uint32_t>(base, 24);
    h.format = get<uint32_t>(base, 28);
    h.displayId = get<uint32_t>(base, 32);
    h.flags = get<uint32_t>(base, 36);
    h.timestampNs = get<uint64_t>(base, 40);
    h.payloadOffset = get<uint64_t>(base, 48);
    h.payloadBytes = get<uint64_t>(base, 56);
    return h;
}

uint64_t monotonicUptimeNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

MmapFrameRing::MmapFrameRing(std::optional<std::string> path)
    : path_(path ? *path : defaultPath()), inStateDirectory_(!path) {}

MmapFrameRing::~MmapFrameRing() {
    closeAndUnlink();
}

bool MmapFrameRing::ensureMapped() {
    std::lock_guard<std::mutex> guard(lock_);
    if (base_ != nullptr) return true;
    if (path_.empty()) return false;
    // The private directory is made (or checked) now, not at construction.
    if (inStateDirectory_ && !platform::posix::userStateDirectory().ok()) return false;
    // A file left at this path (by an earlier process, or by anyone) is never reused in place:
    // it could be a link, or someone else's.
    ::unlink(path_.c_str());
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    auto fail = [&] {
        ::close(fd);
        ::unlink(path_.c_str());
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail();
    if (::ftruncate(fd, TREL_MMAP_FILE_BYTES) != 0) return fail();
    void* map = ::mmap(nullptr, static_cast<size_t>(TREL_MMAP_FILE_BYTES), PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return fail();
    fd_ = fd;
    base_ = static_cast<unsigned char*>(map);
    writeHeader(base_, initialHeader());
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return true;
}

std::optional<FrameStamp> MmapFrameRing::writeFrame(const void* bytes, int64_t count, int64_t width,
                                                    int64_t height, int64_t stride,
                                                    MmapPixelFormat format, uint32_t displayId) {
    if (count < 1 || count > TREL_MMAP_MAX_PAYLOAD_BYTES || bytes == nullptr) return std::nullopt;
    if (!ensureMapped()) return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    if (base_ == nullptr) return std::nullopt;  // closed since
    ++seq_;
    if (seq_ == 0) seq_ = 1;
    const uint64_t now = monotonicUptimeNs();
    storeSeq(base_, 0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(base_ + TREL_MMAP_HEADER_BYTES, bytes, static_cast<size_t>(count));
    std::atomic_thread_fence(std::memory_order_seq_cst);
    MmapRingHeader h = initialHeader();
    h.seq = seq_;
    h.width = field32(width);
    h.height = field32(height);
    h.stride = field32(stride);
    h.format = static_cast<uint32_t>(format);
    h.displayId = displayId;
    h.flags = 1;
    h.timestampNs = now;
    h.payloadBytes = static_cast<uint64_t>(count);
    writeHeader(base_, h);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return FrameStamp{seq_, now};
}

nlohmann::json MmapFrameRing::readMeta() {
    std::lock_guard<std::mutex> guard(lock_);
    nlohmann::json meta = {
        {"ok", true}, {"mapped", base_ != nullptr}, {"path", path_}, {"ringPath", path_}};
    if (base_ == nullptr) {
        meta["seq"] = seq_;
    } else {
        const MmapRingHeader h = readRingHeader(base_);
        meta["magic"] = h.magic;
        meta["version"] = h.version;
        meta["seq"] = h.seq;
        meta["width"] = h.width;
        meta["height"] = h.height;
        meta["stride"] = h.stride;
        meta["format"] = h.format;
        meta["displayId"] = h.displayId;
        meta["flags"] = h.flags;
        meta["timestampNs"] = h.timestampNs;
        meta["payloadOffset"] = h.payloadOffset;
        meta["payloadBytes"] = h.payloadBytes;
    }
    meta["maxBytes"] = TREL_MMAP_MAX_PAYLOAD_BYTES;
    return meta;
}

void MmapFrameRing::closeAndUnlink() {
    unsigned char* base = nullptr;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        base = base_;
        fd = fd_;
        base_ = nullptr;
        fd_ = -1;
    }
    if (base != nullptr) ::munmap(base, static_cast<size_t>(TREL_MMAP_FILE_BYTES));
    if (fd >= 0) ::close(fd);
    if (!path_.empty()) ::unlink(path_.c_str());
}

void MmapFrameRing::continueAfter(uint64_t seq) {
    std::lock_guard<std::mutex> guard(lock_);
    seq_ = seq;
}

}  // namespace trel::backends
