#pragma once
// The shared-memory frame file: a fixed-size file mapped into memory, a 64-byte header that
// describes the frame, and one payload slot of up to 16 MiB (raw BGRA pixels or an encoded
// image). The desktop application maps the same file and finds its frame by the sequence number a
// reply names. Its layout is read by another program, so it is fixed byte for byte:
//
//   offset  width  field           offset  width  field
//   0       4      magic "TRLR"    32      4      displayId
//   4       4      version 1       36      4      flags (1: a frame was written)
//   8       8      seq             40      8      timestampNs (monotonic, not counting sleep)
//   16      4      width           48      8      payloadOffset (64)
//   20      4      height          56      8      payloadBytes
//   24      4      stride (BGRA)   64      ...    payload
//   28      4      format
//
// All little-endian. `seq` reads 0 while a frame is being written; a reader that reads the
// header, copies the payload and reads the header again holds a whole frame when both reads are
// equal and `seq` is not 0. Any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace trel::backends {

inline constexpr uint32_t TREL_MMAP_MAGIC = 0x54524C52;
inline constexpr uint32_t TREL_MMAP_VERSION = 1;
inline constexpr int64_t TREL_MMAP_HEADER_BYTES = 64;
inline constexpr int64_t TREL_MMAP_MAX_PAYLOAD_BYTES = 16'777'216;
inline constexpr int64_t TREL_MMAP_FILE_BYTES =
    TREL_MMAP_HEADER_BYTES + TREL_MMAP_MAX_PAYLOAD_BYTES;

enum class MmapPixelFormat : uint32_t { bgra = 1, jpeg = 2, png = 3, webp = 4 };

// 1 to 4; nothing for any other number.
std::optional<MmapPixelFormat> mmapPixelFormat(uint32_t raw);

// The header's fields in file order, as they are on disk.
struct MmapRingHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint64_t seq = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint32_t format = 0;
    uint32_t displayId = 0;
    uint32_t flags = 0;
    uint64_t timestampNs = 0;
    uint64_t payloadOffset = 0;
    uint64_t payloadBytes = 0;

    friend bool operator==(const MmapRingHeader&, const MmapRingHeader&) = default;
};
static_assert(sizeof(MmapRingHeader) == TREL_MMAP_HEADER_BYTES);

struct FrameStamp {
    uint64_t seq = 0;
    uint64_t timestampNs = 0;
};

// Reads the header at `base` field by field (a reader's view; no lock). Pure.
MmapRingHeader readRingHeader(const unsigned char* base);

// Now on the clock that the header's timestamps use, in nanoseconds.
uint64_t monotonicUptimeNs();

class MmapFrameRing {
  public:
    // Without a path: <the private state directory>/trel-ax-ring-<pid>-<1000..9999>.mmap.
    // Creates nothing on disk.
    explicit MmapFrameRing(std::optional<std::string> path = std::nullopt);
    ~MmapFrameRing();
    MmapFrameRing(const MmapFrameRing&) = delete;
    MmapFrameRing& operator=(const MmapFrameRing&) = delete;

    const std::string& path() const { return path_; }

    // Creates and maps the file unless it is mapped; true when a mapping exists afterwards. A
    // file already at the path is removed first, and the new one is made exclusively (never
    // through a link), 0600, and checked to be ours.
    bool ensureMapped();
    // One frame; nothing when `count` is below 1 or above 16 MiB or the file cannot be mapped.
    std::optional<FrameStamp> writeFrame(const void* bytes, int64_t count, int64_t width,
                                         int64_t height, int64_t stride, MmapPixelFormat format,
                                         uint32_t displayId);
    // {"ok", "mapped", "path", "ringPath", header fields…, "maxBytes"} when mapped, else {"ok",
    // "mapped", "path", "ringPath", "seq" (the last issued), "maxBytes"}.
    nlohmann::json readMeta();
    // Unmaps, closes and deletes the file; the counter keeps its value.
    void closeAndUnlink();

    // The counter continues after `seq` (as if it had been issued).
    void continueAfter(uint64_t seq);

  private:
    const std::string path_;
    const bool inStateDirectory_;
    std::mutex lock_;
    int fd_ = -1;
    unsigned char* base_ = nullptr;
    uint64_t seq_ = 0;
};

}  // namespace trel::backends
