#pragma once
// Accessibility: elements, typed values, attribute/action calls. Every call is one exchange with
// the target application and is bounded by the messaging time-out in force (the element's own,
// else the system-wide one); a target that does not answer in time yields CannotComplete.
// All calls may be made from any thread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trel::platform {

// The platform's accessibility error codes, with their numeric values (they go to peers).
enum class AXError : int32_t {
    Success = 0,
    Failure = -25200,
    IllegalArgument = -25201,
    InvalidElement = -25202,
    InvalidObserver = -25203,
    CannotComplete = -25204,
    AttributeUnsupported = -25205,
    ActionUnsupported = -25206,
    NotificationUnsupported = -25207,
    NotImplemented = -25208,
    NotificationAlreadyRegistered = -25209,
    NotificationNotRegistered = -25210,
    APIDisabled = -25211,
    NoValue = -25212,
    ParameterizedAttributeUnsupported = -25213,
    NotEnoughPrecision = -25214,
};

inline int32_t code(AXError e) {
    return static_cast<int32_t>(e);
}

// The platform's default messaging time-out, in force until one is set.
inline constexpr float AX_DEFAULT_MESSAGING_TIMEOUT = 6.0f;

// An accessibility element. Value handle with identity: two handles to the same element compare
// and hash equal. The system-wide element has pid 0; an application element has id 0.
// Each construction makes a new reference (`handle`), shared by its copies, as the platform's
// element references are: a messaging time-out belongs to the reference it was set on.
class AXElement {
  public:
    AXElement() = default;
    AXElement(pid_t pid, uint64_t id) : pid_(pid), id_(id), handle_(nextHandle()), valid_(true) {}
    static AXElement systemWide() { return AXElement(0, 0); }
    static AXElement application(pid_t pid) { return AXElement(pid, 0); }

    bool valid() const { return valid_; }
    pid_t pid() const { return pid_; }
    uint64_t id() const { return id_; }
    bool isSystemWide() const { return valid_ && pid_ == 0 && id_ == 0; }
    bool isApplication() const { return valid_ && pid_ > 0 && id_ == 0; }
    // The reference this handle and its copies share; 0 for the null element.
    uint64_t handle() const { return handle_; }

    friend bool operator==(const AXElement& a, const AXElement& b) {
        return a.valid_ == b.valid_ && a.pid_ == b.pid_ && a.id_ == b.id_;
    }
    friend bool operator<(const AXElement& a, const AXElement& b) {
        return a.pid_ != b.pid_ ? a.pid_ < b.pid_ : a.id_ < b.id_;
    }

  private:
    static uint64_t nextHandle() {
        static std::atomic<uint64_t> next{0};
        return next.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    pid_t pid_ = -1;
    uint64_t id_ = 0;
    uint64_t handle_ = 0;
    bool valid_ = false;
};

struct AXPoint {
    double x = 0, y = 0;
    friend bool operator==(const AXPoint&, const AXPoint&) = default;
};
struct AXSize {
    double width = 0, height = 0;
    friend bool operator==(const AXSize&, const AXSize&) = default;
};
struct AXRect {
    AXPoint origin;
    AXSize size;
    friend bool operator==(const AXRect&, const AXRect&) = default;
};
struct AXRange {
    int64_t location = 0, length = 0;
    friend bool operator==(const AXRange&, const AXRange&) = default;
};
// An AXValue of the error kind (per-attribute placeholders in multiple-attribute answers).
struct AXErrorValue {
    AXError error = AXError::Failure;
    friend bool operator==(const AXErrorValue&, const AXErrorValue&) = default;
};
struct AXURL {
    std::string absolute;
    friend bool operator==(const AXURL&, const AXURL&) = default;
};
struct AXData {
    std::string bytes;
    friend bool operator==(const AXData&, const AXData&) = default;
};
class AXValue;
using AXDictionary = std::map<std::string, AXValue, std::less<>>;
// One attribute run of an attributed string: a range of its text in UTF-16 units and the run's
// attributes by name ("AXAttachment" and "AXLink" name the embedded object or link there).
struct AXAttributedRun {
    AXRange range;
    std::shared_ptr<const AXDictionary> attributes;  // null: a run without attributes
    friend bool operator==(const AXAttributedRun&, const AXAttributedRun&);
};
struct AXAttributedString {
    AXAttributedString() = default;
    explicit AXAttributedString(std::string t, std::vector<AXAttributedRun> r = {})
        : text(std::move(t)), runs(std::move(r)) {}

    std::string text;
    // In order; what they leave out has no attributes. Empty when only the text is known.
    std::vector<AXAttributedRun> runs;
    friend bool operator==(const AXAttributedString&, const AXAttributedString&) = default;
};
// Opaque text markers: the application's own bytes.
struct AXTextMarker {
    std::string bytes;
    friend bool operator==(const AXTextMarker&, const AXTextMarker&) = default;
};
struct AXTextMarkerRange {
    AXTextMarker start, end;
    friend bool operator==(const AXTextMarkerRange&, const AXTextMarkerRange&) = default;
};

using AXArray = std::vector<AXValue>;
// A dictionary whose keys are values of any kind (the platform's dictionaries need not be keyed by
// text: the bulk hierarchy answer is keyed by elements). Entries in the order given.
using AXKeyedDictionary = std::vector<std::pair<AXValue, AXValue>>;

enum class AXValueKind : uint8_t {
    None,
    String,
    Integer,
    Float,
    Boolean,
    Point,
    Size,
    Rect,
    Range,
    Error,
    Element,
    Array,
    Dictionary,
    URL,
    Data,
    AttributedString,
    TextMarker,
    TextMarkerRange,
    KeyedDictionary,
};

// A value of the platform's kinds. Arrays and dictionaries are shared and immutable, so copies
// are cheap.
class AXValue {
  public:
    AXValue() = default;
    AXValue(std::string s) : v_(std::move(s)) {}    // NOLINT
    AXValue(const char* s) : v_(std::string(s)) {}  // NOLINT
    static AXValue integer(int64_t i) {
        AXValue v;
        v.v_ = i;
        return v;
    }
    static AXValue floating(double d) {
        AXValue v;
        v.v_ = d;
        return v;
    }
    static AXValue boolean(bool b) {
        AXValue v;
        v.v_ = b;
        return v;
    }
    AXValue(AXPoint p) : v_(p) {}                                                        // NOLINT
    AXValue(AXSize s) : v_(s) {}                                                         // NOLINT
    AXValue(AXRect r) : v_(r) {}                                                         // NOLINT
    AXValue(AXRange r) : v_(r) {}                                                        // NOLINT
    AXValue(AXErrorValue e) : v_(e) {}                                                   // NOLINT
    AXValue(AXElement e) : v_(e) {}                                                      // NOLINT
    AXValue(AXArray a) : v_(std::make_shared<const AXArray>(std::move(a))) {}            // NOLINT
    AXValue(AXDictionary d) : v_(std::make_shared<const AXDictionary>(std::move(d))) {}  // NOLINT
    AXValue(AXURL u) : v_(std::move(u)) {}                                               // NOLINT
    AXValue(AXData d) : v_(std::move(d)) {}                                              // NOLINT
    AXValue(AXAttributedString s) : v_(std::move(s)) {}                                  // NOLINT
    AXValue(AXTextMarker m) : v_(std::move(m)) {}                                        // NOLINT
    AXValue(AXTextMarkerRange r) : v_(std::move(r)) {}                                   // NOLINT
    // Named, not implicit: a braced list would otherwise be ambiguous with an array.
    static AXValue keyedDictionary(AXKeyedDictionary d) {
        AXValue v;
        v.v_ = std::make_shared<const AXKeyedDictionary>(std::move(d));
        return v;
    }

    AXValueKind kind() const { return static_cast<AXValueKind>(v_.index()); }
    bool isNone() const { return kind() == AXValueKind::None; }

    const std::string* string() const { return std::get_if<std::string>(&v_); }
    std::optional<int64_t> integer() const;
    // Integers, floats and Booleans all read as numbers, as the platform's number type does.
    std::optional<double> number() const;
    const bool* boolean() const { return std::get_if<bool>(&v_); }
    const AXPoint* point() const { return std::get_if<AXPoint>(&v_); }
    const AXSize* size() const { return std::get_if<AXSize>(&v_); }
    const AXRect* rect() const { return std::get_if<AXRect>(&v_); }
    const AXRange* range() const { return std::get_if<AXRange>(&v_); }
    const AXErrorValue* error() const { return std::get_if<AXErrorValue>(&v_); }
    const AXElement* element() const { return std::get_if<AXElement>(&v_); }
    const AXArray* array() const;
    const AXDictionary* dictionary() const;
    const AXURL* url() const { return std::get_if<AXURL>(&v_); }
    const AXData* data() const { return std::get_if<AXData>(&v_); }
    const AXAttributedString* attributedString() const {
        return std::get_if<AXAttributedString>(&v_);
    }
    const AXTextMarker* textMarker() const { return std::get_if<AXTextMarker>(&v_); }
    const AXTextMarkerRange* textMarkerRange() const { return std::get_if<AXTextMarkerRange>(&v_); }
    const AXKeyedDictionary* keyedDictionary() const;

    friend bool operator==(const AXValue& a, const AXValue& b);

  private:
    std::variant<std::monostate, std::string, int64_t, double, bool, AXPoint, AXSize, AXRect,
                 AXRange, AXErrorValue, AXElement, std::shared_ptr<const AXArray>,
                 std::shared_ptr<const AXDictionary>, AXURL, AXData, AXAttributedString,
                 AXTextMarker, AXTextMarkerRange, std::shared_ptr<const AXKeyedDictionary>>
        v_;
};

// The platform's answer: an error code and, on success, a value.
template <class T>
struct AXResult {
    AXError error = AXError::Success;
    T value{};
    bool ok() const { return error == AXError::Success; }
};

enum class MultipleAttributeOptions : uint32_t { None = 0, StopOnError = 1 };

// Observer notification callback: (element the notification is about, notification name).
using AXNotificationHandler = std::function<void(const AXElement&, const std::string&)>;

class AXObserver {
  public:
    virtual ~AXObserver() = default;
    // Registers for a notification on an element. Errors as the platform gives them
    // (NotificationUnsupported, InvalidElement, CannotComplete).
    virtual AXError addNotification(const AXElement& element, const std::string& name) = 0;
    virtual AXError removeNotification(const AXElement& element, const std::string& name) = 0;
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;

    // Whether this process is trusted for accessibility. Local, never blocks.
    virtual bool isProcessTrusted() = 0;
    // As above; with prompt set the system may show its prompt (the answer does not wait for it).
    virtual bool isProcessTrustedWithPrompt(bool prompt) = 0;

    // Sets the messaging time-out of one element (the system-wide element sets the process-wide
    // default). 0 restores the platform default. Local; IllegalArgument for a negative value.
    virtual AXError setMessagingTimeout(const AXElement& element, float seconds) = 0;

    virtual AXResult<AXValue> copyAttributeValue(const AXElement& e,
                                                 std::string_view attribute) = 0;
    // One exchange for several attributes. On success the array has one value per name, with
    // AXErrorValue placeholders where an attribute failed. A malformed answer is possible: callers
    // check the length.
    virtual AXResult<AXArray> copyMultipleAttributeValues(const AXElement& e,
                                                          const std::vector<std::string>& names,
                                                          MultipleAttributeOptions options) = 0;
    virtual AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& e) = 0;
    virtual AXResult<int64_t> getAttributeValueCount(const AXElement& e,
                                                     std::string_view attribute) = 0;
    virtual AXResult<AXArray> copyAttributeValues(const AXElement& e, std::string_view attribute,
                                                  int64_t index, int64_t maxValues) = 0;
    virtual AXResult<bool> isAttributeSettable(const AXElement& e, std::string_view attribute) = 0;
    virtual AXError setAttributeValue(const AXElement& e, std::string_view attribute,
                                      const AXValue& value) = 0;
    virtual AXResult<std::vector<std::string>> copyParameterizedAttributeNames(
        const AXElement& e) = 0;
    virtual AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& e,
                                                              std::string_view attribute,
                                                              const AXValue& parameter) = 0;
    virtual AXResult<std::vector<std::string>> copyActionNames(const AXElement& e) = 0;
    virtual AXError performAction(const AXElement& e, std::string_view action) = 0;
    // Hit test from an application element or the system-wide element, in global points.
    virtual AXResult<AXElement> copyElementAtPosition(const AXElement& from, float x, float y) = 0;

    // Creates an observer for one process. Its callbacks are delivered on the main run loop.
    virtual AXResult<std::shared_ptr<AXObserver>> createObserver(pid_t pid,
                                                                 AXNotificationHandler handler) = 0;
};

}  // namespace trel::platform

template <>
struct std::hash<trel::platform::AXElement> {
    size_t operator()(const trel::platform::AXElement& e) const noexcept {
        return std::hash<uint64_t>()((static_cast<uint64_t>(e.pid()) << 40) ^ e.id());
    }
};
