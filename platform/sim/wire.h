#pragma once
// The compact form of the exchanges that carry many values: attribute reads, the bulk hierarchy
// copy and the window list. A frame is FRAME_MARK, the payload's length (4 bytes, little-endian)
// and the payload; a JSON request line never starts with FRAME_MARK, so both forms share one
// stream. A compact request is answered by a compact frame. sim/README.md ("The compact wire")
// documents the layout; values decode straight into AXValue.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ax.h"
#include "platform/ax_hierarchy.h"

namespace trel::platform::sim::wire {

inline constexpr char FRAME_MARK = '\x01';
inline constexpr size_t FRAME_HEADER_BYTES = 5;
// Frames beyond this are not ones the protocol makes: the stream is out of step.
inline constexpr uint32_t MAX_FRAME_BYTES = 512u * 1024 * 1024;
// Deeper values are refused rather than followed (the platform's own never come close).
inline constexpr int MAX_VALUE_DEPTH = 128;
// Texts up to this length join the frame's text table the first time they appear.
inline constexpr size_t INTERNED_TEXT_MAX = 64;
// Arrays and dictionaries whose whole form (tag included) is at most this long join the frame's
// value table; a later identical one travels as a reference and decodes to the same shared value.
inline constexpr size_t SHARED_VALUE_MAX = 64;

// The requests with a compact form. Values are the first payload byte.
enum class Op : uint8_t {
    Get = 1,         // element, time-out, attribute
    Multi = 2,       // element, time-out, stop flag, names
    Names = 3,       // element, time-out
    Count = 4,       // element, time-out, attribute
    Values = 5,      // element, time-out, attribute, index, maximum
    Settable = 6,    // element, time-out, attribute
    ParamNames = 7,  // element, time-out
    Actions = 8,     // element, time-out
    Hierarchy = 9,   // element, time-out, names, options (a value; none when absent)
    Windows = 10,    // options, relative window
    App = 11,        // pid (zigzag): its running application's record, none when none runs
    Frames = 12,     // a capture stream's frames since the last call: the stream id
    // element, time-out, attribute: as Get, its value paired with the running record of the
    // element it names (none when it names none that runs)
    GetApp = 13,
};

// A frame of a frames answer starts with these flags: what follows it.
inline constexpr uint8_t FRAME_HAS_ATTACHMENTS = 1;
inline constexpr uint8_t FRAME_HAS_IMAGE = 2;

// Value tags (sim/README.md).
enum class Tag : uint8_t {
    None = 0,
    False = 1,
    True = 2,
    Integer = 3,  // zigzag varint
    Float = 4,    // 8 bytes, IEEE little-endian
    Text = 5,     // varint length, bytes; interned when short
    TextRef = 6,  // varint index into the frame's text table
    Point = 7,
    Size = 8,
    Rect = 9,
    Range = 10,    // two zigzag varints
    Error = 11,    // zigzag varint
    Element = 12,  // varint pid, varint id
    Array = 13,    // varint count, values
    Dict = 14,     // varint count, (key, value) pairs; a key is a text slot
    URL = 15,
    Data = 16,
    Attributed = 17,
    Marker = 18,
    MarkerRange = 19,
    Keyed = 20,     // varint count, (value, value) pairs
    ValueRef = 21,  // varint index into the frame's value table
    // Text bytes, varint count, then per run its location and length (zigzags) and its
    // attributes (a dictionary, or none)
    AttributedRuns = 22,
};

class Writer {
  public:
    // Without interning every text goes inline: cheaper for the few texts of a small exchange,
    // and still read the same way.
    explicit Writer(bool intern = true) : intern_(intern) {}
    void u8(uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void varint(uint64_t v);
    void svarint(int64_t v) {
        varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
    }
    void f64(double d);
    // Raw bytes: varint length and the bytes, never interned.
    void bytes(std::string_view b);
    // A text slot: 0 and the text the first time (interned when short), 1 + its index after.
    void text(std::string_view t);
    void value(const AXValue& v);
    void element(const AXElement& e);
    // The request header of an element op.
    void axHeader(Op op, const AXElement& e, double timeout);

    // A container written member by member, its count filled in at its end (so it need not be
    // known first): the tag and room for the count; then, once its members are written, the
    // count. It is shared like any other container.
    size_t beginContainer(Tag tag);
    void endContainer(size_t start, uint64_t count);

    void reserve(size_t bytes) { out_.reserve(bytes); }
    // The finished payload.
    std::string take() { return std::move(out_); }
    size_t size() const { return out_.size(); }

  private:
    // The index of a text already in the table, found by its hash.
    std::optional<uint32_t> findText(std::string_view t, size_t hash) const;
    // Records the text just written, the last `length` bytes of the payload.
    void addText(size_t hash, size_t length);
    void container(const AXValue& v);
    // Replaces the container written from `start` by a reference when an identical one came
    // before; else records it.
    void share(size_t start);
    const bool intern_;
    std::string out_;
    // The text table by the hash of each text: its place in the payload (which only grows; bytes
    // taken back never hold a text that was new), so a text need not outlive its writing.
    struct Written {
        size_t offset;
        size_t length;
        uint32_t index;
    };
    std::unordered_multimap<size_t, Written> table_;
    uint32_t textCount_ = 0;
    // The shared values by the hash of their bytes: each an offset and a length into the payload
    // written so far (which only grows), so a value is never copied to be looked up.
    struct Shared {
        size_t offset;
        size_t length;
        uint32_t index;
    };
    std::unordered_multimap<size_t, Shared> shared_;
    uint32_t sharedCount_ = 0;
};

// Reads one payload. Every read checks bounds; after a failure every later read fails too.
class Reader {
  public:
    explicit Reader(std::string_view payload) : p_(payload.data()), end_(p_ + payload.size()) {}
    bool u8(uint8_t& b);
    bool varint(uint64_t& v);
    bool svarint(int64_t& v);
    bool f64(double& d);
    bool bytes(std::string_view& b);
    bool text(std::string_view& t);
    bool value(AXValue& v) { return value(v, 0); }
    bool element(AXElement& e);
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && p_ == end_; }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  private:
    friend class HierarchyReader;
    bool value(AXValue& v, int depth);
    bool textBody(std::string_view& t, bool intern);
    bool fail() { return ok_ = false; }
    bool container(AXValue& v, uint8_t tag, int depth);
    // The shared value at `index`, read from its bytes the first time when it was passed over.
    bool shared(size_t index, AXValue& v);
    const char* p_;
    const char* end_;
    bool ok_ = true;
    // While a passed-over shared value is read from its bytes again: nothing joins the tables.
    bool replay_ = false;
    std::vector<std::string_view> table_;
    // A shared value, or the bytes of one passed over (not yet read as a value); `summary` is the
    // hierarchy reading's own account of it (-1 for none).
    struct Shared {
        AXValue value;
        const char* start = nullptr;
        const char* end = nullptr;
        int32_t summary = -1;
    };
    std::vector<Shared> shared_;
};

// A frame's header: absent until `buffer` holds one; `bad` when it is not a frame or too large.
struct FrameHeader {
    uint32_t length = 0;
    bool bad = false;
};
std::optional<FrameHeader> frameHeader(std::string_view buffer);
// The payload with the frame header in front.
std::string frame(std::string_view payload);

// An accessibility answer: the error and, on success, the value (None when the answer has none).
struct AXAnswer {
    AXError error = AXError::Failure;
    bool hasValue = false;
    AXValue value;
};
// `intern`: whether repeated texts go as references (worth it for large answers).
std::string encodeAXAnswer(AXError error, const AXValue* value, bool intern = true);
std::optional<AXAnswer> decodeAXAnswer(std::string_view payload);

// A bulk hierarchy answer read straight into slots, one per name, each key mapped to its slot
// once per frame by its place in the text table. Nothing when the payload is not one answer of
// the plain shape (an error, another kind of value, keys or records of other kinds, a name
// asked twice): decodeAXAnswer then reads it as it reads any answer.
std::optional<AXHierarchySlotAnswer> decodeHierarchySlots(std::string_view payload,
                                                          const std::vector<std::string>& names,
                                                          const AXHierarchyReading& reading);

}  // namespace trel::platform::sim::wire
