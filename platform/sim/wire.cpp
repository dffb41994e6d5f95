#include "platform/sim/wire.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <tuple>

namespace trel::platform::sim::wire {

void Writer::varint(uint64_t v) {
    char buf[10];
    size_t n = 0;
    while (v >= 0x80) {
        buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    buf[n++] = static_cast<char>(v);
    out_.append(buf, n);
}

void Writer::f64(double d) {
    static_assert(sizeof(double) == 8 && std::endian::native == std::endian::little);
    char buf[8];
    std::memcpy(buf, &d, 8);
    out_.append(buf, 8);
}

void Writer::bytes(std::string_view b) {
    varint(b.size());
    out_.append(b);
}

std::optional<uint32_t> Writer::findText(std::string_view t, size_t hash) const {
    auto [first, last] = table_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const Written& w = it->second;
        if (w.length == t.size() && std::string_view(out_.data() + w.offset, w.length) == t)
            return w.index;
    }
    return std::nullopt;
}

void Writer::addText(size_t hash, size_t length) {
    table_.emplace(hash, Written{out_.size() - length, length, textCount_++});
}

void Writer::text(std::string_view t) {
    const bool internable = intern_ && t.size() <= INTERNED_TEXT_MAX;
    size_t hash = 0;
    if (internable) {
        hash = std::hash<std::string_view>{}(t);
        if (auto index = findText(t, hash)) return varint(static_cast<uint64_t>(*index) + 1);
    }
    varint(0);
    bytes(t);
    if (internable) addText(hash, t.size());
}

void Writer::element(const AXElement& e) {
    varint(static_cast<uint64_t>(e.pid()));
    varint(e.id());
}

void Writer::axHeader(Op op, const AXElement& e, double timeout) {
    u8(static_cast<uint8_t>(op));
    element(e);
    f64(timeout);
}

void Writer::value(const AXValue& v) {
    auto tag = [this](Tag t) { u8(static_cast<uint8_t>(t)); };
    switch (v.kind()) {
        case AXValueKind::None:
            return tag(Tag::None);
        case AXValueKind::String: {
            const std::string& s = *v.string();
            // A text in the table goes as a reference; otherwise inline (and into the table).
            const bool internable = intern_ && s.size() <= INTERNED_TEXT_MAX;
            size_t hash = 0;
            if (internable) {
                hash = std::hash<std::string_view>{}(s);
                if (auto index = findText(s, hash)) {
                    tag(Tag::TextRef);
                    return varint(*index);
                }
            }
            tag(Tag::Text);
            bytes(s);
            if (internable) addText(hash, s.size());
            return;
        }
        case AXValueKind::Integer:
            tag(Tag::Integer);
            return svarint(*v.integer());
        case AXValueKind::Float:
            tag(Tag::Float);
            return f64(*v.number());
        case AXValueKind::Boolean:
            return tag(*v.boolean() ? Tag::True : Tag::False);
        case AXValueKind::Point:
            tag(Tag::Point);
            f64(v.point()->x);
            return f64(v.point()->y);
        case AXValueKind::Size:
            tag(Tag::Size);
            f64(v.size()->width);
            return f64(v.size()->height);
        case AXValueKind::Rect: {
            const AXRect& r = *v.rect();
            tag(Tag::Rect);
            f64(r.origin.x);
            f64(r.origin.y);
            f64(r.size.width);
            return f64(r.size.height);
        }
        case AXValueKind::Range:
            tag(Tag::Range);
            svarint(v.range()->location);
            return svarint(v.range()->length);
        case AXValueKind::Error:
            tag(Tag::Error);
            return svarint(code(v.error()->error));
        case AXValueKind::Element:
            tag(Tag::Element);
            return element(*v.element());
        case AXValueKind::Array:
        case AXValueKind::Dictionary:
        case AXValueKind::KeyedDictionary:
            return container(v);
        case AXValueKind::URL:
            tag(Tag::URL);
            return bytes(v.url()->absolute);
        case AXValueKind::Data:
            tag(Tag::Data);
            return bytes(v.data()->bytes);
        case AXValueKind::AttributedString: {
            const AXAttributedString& a = *v.attributedString();
            if (a.runs.empty()) {
                tag(Tag::Attributed);
                return bytes(a.text);
            }
            tag(Tag::AttributedRuns);
            bytes(a.text);
            varint(a.runs.size());
            for (const AXAttributedRun& run : a.runs) {
                svarint(run.range.location);
                svarint(run.range.length);
                if (run.attributes)
                    value(AXValue(*run.attributes));
                else
                    u8(static_cast<uint8_t>(Tag::None));
            }
            return;
        }
        case AXValueKind::TextMarker:
            tag(Tag::Marker);
            return bytes(v.textMarker()->bytes);
        case AXValueKind::TextMarkerRange:
            tag(Tag::MarkerRange);
            bytes(v.textMarkerRange()->start.bytes);
            return bytes(v.textMarkerRange()->end.bytes);
    }
    tag(Tag::None);
}

void Writer::container(const AXValue& v) {
    const size_t start = out_.size();
    if (const AXArray* a = v.array()) {
        u8(static_cast<uint8_t>(Tag::Array));
        varint(a->size());
        for (const auto& e : *a) value(e);
    } else if (const AXDictionary* d = v.dictionary()) {
        u8(static_cast<uint8_t>(Tag::Dict));
        varint(d->size());
        for (const auto& [k, e] : *d) {
            text(k);
            value(e);
        }
    } else if (const AXKeyedDictionary* d = v.keyedDictionary()) {
        u8(static_cast<uint8_t>(Tag::Keyed));
        varint(d->size());
        for (const auto& [k, e] : *d) {
            value(k);
            value(e);
        }
    }
    share(start);
}

namespace {
// A count written ahead of its value: a varint of this many bytes, padded with empty groups.
constexpr size_t COUNT_ROOM = 5;
}  // namespace

size_t Writer::beginContainer(Tag tag) {
    const size_t start = out_.size();
    u8(static_cast<uint8_t>(tag));
    out_.append(COUNT_ROOM, '\0');
    return start;
}

void Writer::endContainer(size_t start, uint64_t count) {
    for (size_t i = 0; i < COUNT_ROOM; ++i) {
        const bool last = i + 1 == COUNT_ROOM;
        out_[start + 1 + i] = static_cast<char>((count & 0x7F) | (last ? 0 : 0x80));
        count >>= 7;
    }
    share(start);
}

void Writer::share(size_t start) {
    if (!intern_ || out_.size() - start > SHARED_VALUE_MAX) return;
    // Identical bytes mean an identical value: every text and value they refer to by index was
    // in the tables already, and nothing in them was new (a new one would have been written out,
    // and so differ from the earlier bytes), so the tables need no undoing.
    const size_t length = out_.size() - start;
    const std::string_view written(out_.data() + start, length);
    const size_t hash = std::hash<std::string_view>{}(written);
    auto [first, last] = shared_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const Shared& earlier = it->second;
        if (earlier.length != length ||
            std::string_view(out_.data() + earlier.offset, length) != written)
            continue;
        out_.resize(start);
        u8(static_cast<uint8_t>(Tag::ValueRef));
        varint(earlier.index);
        return;
    }
    shared_.emplace(hash, Shared{start, length, sharedCount_++});
}

bool Reader::u8(uint8_t& b) {
    if (!ok_ || p_ == end_) return fail();
    b = static_cast<uint8_t>(*p_++);
    return true;
}

bool Reader::varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        uint8_t b;
        if (!u8(b)) return false;
        // The tenth byte may carry the top bit only.
        if (shift == 63 && b > 1) return fail();
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return fail();
}

bool Reader::svarint(int64_t& v) {
    uint64_t u;
    if (!varint(u)) return false;
    v = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
    return true;
}

bool Reader::f64(double& d) {
    if (!ok_ || remaining() < 8) return fail();
    std::memcpy(&d, p_, 8);
    p_ += 8;
    return true;
}

bool Reader::bytes(std::string_view& b) {
    uint64_t n;
    if (!varint(n)) return false;
    if (n > remaining()) return fail();
    b = std::string_view(p_, static_cast<size_t>(n));
    p_ += n;
    return true;
}

bool Reader::textBody(std::string_view& t, bool intern) {
    if (!bytes(t)) return false;
    if (intern && !replay_ && t.size() <= INTERNED_TEXT_MAX) table_.push_back(t);
    return true;
}

bool Reader::text(std::string_view& t) {
    uint64_t slot;
    if (!varint(slot)) return false;
    if (slot == 0) return textBody(t, true);
    if (slot > table_.size()) return fail();
    t = table_[static_cast<size_t>(slot - 1)];
    return true;
}

bool Reader::element(AXElement& e) {
    uint64_t pid, id;
    if (!varint(pid) || !varint(id)) return false;
    if (pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) return fail();
    e = AXElement(static_cast<pid_t>(pid), id);
    return true;
}

bool Reader::value(AXValue& v, int depth) {
    if (depth > MAX_VALUE_DEPTH) return fail();
    uint8_t tag;
    if (!u8(tag)) return false;
    switch (static_cast<Tag>(tag)) {
        case Tag::None:
            v = AXValue();
            return true;
        case Tag::False:
        case Tag::True:
            v = AXValue::boolean(static_cast<Tag>(tag) == Tag::True);
            return true;
        case Tag::Integer: {
            int64_t i;
            if (!svarint(i)) return false;
            v = AXValue::integer(i);
            return true;
        }
        case Tag::Float: {
            double d;
            if (!f64(d)) return false;
            v = AXValue::floating(d);
            return true;
        }
        case Tag::Text: {
            std::string_view t;
            if (!textBody(t, true)) return false;
            v = AXValue(std::string(t));
            return true;
        }
        case Tag::TextRef: {
            uint64_t i;
            if (!varint(i)) return false;
            if (i >= table_.size()) return fail();
            v = AXValue(std::string(table_[static_cast<size_t>(i)]));
            return true;
        }
        case Tag::Point:
        case Tag::Size: {
            double a, b;
            if (!f64(a) || !f64(b)) return false;
            v = static_cast<Tag>(tag) == Tag::Point ? AXValue(AXPoint{a, b})
                                                    : AXValue(AXSize{a, b});
            return true;
        }
        case Tag::Rect: {
            double x, y, w, h;
            if (!f64(x) || !f64(y) || !f64(w) || !f64(h)) return false;
            v = AXValue(AXRect{{x, y}, {w, h}});
            return true;
        }
        case Tag::Range: {
            int64_t location, length;
            if (!svarint(location) || !svarint(length)) return false;
            v = AXValue(AXRange{location, length});
            return true;
        }
        case Tag::Error: {
            int64_t c;
            if (!svarint(c)) return false;
            if (c < std::numeric_limits<int32_t>::min() || c > std::numeric_limits<int32_t>::max())
                return fail();
            v = AXValue(AXErrorValue{static_cast<AXError>(c)});
            return true;
        }
        case Tag::Element: {
            AXElement e;
            if (!element(e)) return false;
            v = AXValue(e);
            return true;
        }
        case Tag::Array:
        case Tag::Dict:
        case Tag::Keyed:
            return container(v, tag, depth);
        case Tag::ValueRef: {
            uint64_t i;
            if (!varint(i)) return false;
            if (i >= shared_.size()) return fail();
            return shared(static_cast<size_t>(i), v);
        }
        case Tag::URL:
        case Tag::Data:
        case Tag::Attributed:
        case Tag::Marker: {
            std::string_view b;
            if (!bytes(b)) return false;
            std::string s(b);
            switch (static_cast<Tag>(tag)) {
                case Tag::URL:
                    v = AXValue(AXURL{std::move(s)});
                    break;
                case Tag::Data:
                    v = AXValue(AXData{std::move(s)});
                    break;
                case Tag::Attributed:
                    v = AXValue(AXAttributedString{std::move(s)});
                    break;
                default:
                    v = AXValue(AXTextMarker{std::move(s)});
                    break;
            }
            return true;
        }
        case Tag::AttributedRuns: {
            std::string_view text;
            uint64_t n;
            // Every run takes at least three bytes: a count beyond the rest is a lie.
            if (!bytes(text) || !varint(n) || n > remaining() / 3) return fail();
            AXAttributedString a{std::string(text), {}};
            a.runs.reserve(static_cast<size_t>(n));
            for (uint64_t i = 0; i < n; ++i) {
                AXAttributedRun& run = a.runs.emplace_back();
                AXValue attributes;
                if (!svarint(run.range.location) || !svarint(run.range.length) ||
                    !value(attributes, depth + 1))
                    return false;
                if (const AXDictionary* d = attributes.dictionary())
                    run.attributes = std::make_shared<const AXDictionary>(*d);
                else if (!attributes.isNone())
                    return fail();
            }
            v = AXValue(std::move(a));
            return true;
        }
        case Tag::MarkerRange: {
            std::string_view a, b;
            if (!bytes(a) || !bytes(b)) return false;
            v = AXValue(AXTextMarkerRange{{std::string(a)}, {std::string(b)}});
            return true;
        }
    }
    return fail();
}

bool Reader::container(AXValue& v, uint8_t tag, int depth) {
    const char* start = p_ - 1;
    switch (static_cast<Tag>(tag)) {
        case Tag::Array: {
            uint64_t n;
            // Every member takes at least one byte: a count beyond the rest is a lie.
            if (!varint(n) || n > remaining()) return fail();
            AXArray a;
            a.reserve(static_cast<size_t>(n));
            for (uint64_t i = 0; i < n; ++i) {
                if (!value(a.emplace_back(), depth + 1)) return false;
            }
            v = AXValue(std::move(a));
            break;
        }
        case Tag::Dict: {
            uint64_t n;
            if (!varint(n) || n > remaining() / 2) return fail();
            AXDictionary d;
            for (uint64_t i = 0; i < n; ++i) {
                std::string_view key;
                if (!text(key)) return false;
                // Keys come in order from a map: placing at the end costs no search, and the
                // value is read into its place.
                auto it = d.emplace_hint(d.end(), std::piecewise_construct,
                                         std::forward_as_tuple(key), std::forward_as_tuple());
                if (!value(it->second, depth + 1)) return false;
            }
            v = AXValue(std::move(d));
            break;
        }
        case Tag::Keyed: {
            uint64_t n;
            if (!varint(n) || n > remaining() / 2) return fail();
            AXKeyedDictionary d;
            d.reserve(static_cast<size_t>(n));
            for (uint64_t i = 0; i < n; ++i) {
                auto& [key, member] = d.emplace_back();
                if (!value(key, depth + 1) || !value(member, depth + 1)) return false;
            }
            v = AXValue::keyedDictionary(std::move(d));
            break;
        }
        default:
            return fail();
    }
    if (!replay_ && static_cast<size_t>(p_ - start) <= SHARED_VALUE_MAX) shared_.push_back({v});
    return true;
}

bool Reader::shared(size_t index, AXValue& v) {
    if (shared_[index].start != nullptr) {
        // Its texts and inner shared values joined the tables when it was passed over, so it
        // reads the same now; nothing joins them again, and so the entry stays where it is.
        const char* p = p_;
        const char* end = end_;
        const bool replay = replay_;
        p_ = shared_[index].start;
        end_ = shared_[index].end;
        replay_ = true;
        AXValue read;
        const bool ok = value(read, 0) && p_ == end_;
        p_ = p;
        end_ = end;
        replay_ = replay;
        if (!ok) return fail();
        shared_[index].value = std::move(read);
        shared_[index].start = shared_[index].end = nullptr;
    }
    v = shared_[index].value;
    return true;
}

std::optional<FrameHeader> frameHeader(std::string_view buffer) {
    if (buffer.empty()) return std::nullopt;
    if (buffer[0] != FRAME_MARK) return FrameHeader{0, true};
    if (buffer.size() < FRAME_HEADER_BYTES) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[1 + i])) << (8 * i);
    return FrameHeader{n, n > MAX_FRAME_BYTES};
}

std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(FRAME_HEADER_BYTES + payload.size());
    out.push_back(FRAME_MARK);
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(payload);
    return out;
}

std::string encodeAXAnswer(AXError error, const AXValue* value, bool intern) {
    Writer w(intern);
    w.svarint(code(error));
    w.u8(value != nullptr ? 1 : 0);
    if (value != nullptr) w.value(*value);
    return w.take();
}

std::optional<AXAnswer> decodeAXAnswer(std::string_view payload) {
    Reader r(payload);
    int64_t err;
    uint8_t has;
    if (!r.svarint(err) || !r.u8(has) || has > 1) return std::nullopt;
    if (err < std::numeric_limits<int32_t>::min() || err > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    AXAnswer a;
    a.error = static_cast<AXError>(err);
    a.hasValue = has == 1;
    if (a.hasValue && !r.value(a.value)) return std::nullopt;
    if (!r.atEnd()) return std::nullopt;
    return a;
}

// Reads the plain shape of the bulk hierarchy answer: a keyed dictionary from elements to
// dictionaries from names to records (dictionaries of a value, an error and a count). Anything
// else and the reading gives up; the answer is then read as a value.
class HierarchyReader {
  public:
    HierarchyReader(std::string_view payload, const std::vector<std::string>& names,
                    const AXHierarchyReading& reading)
        : r_(payload), names_(names), reading_(reading) {}

    std::optional<AXHierarchySlotAnswer> read() {
        if (!plain()) return std::nullopt;
        int64_t err;
        uint8_t has, tag;
        if (!r_.svarint(err) || err != code(AXError::Success) || !r_.u8(has) || has != 1 ||
            !r_.u8(tag) || static_cast<Tag>(tag) != Tag::Keyed)
            return std::nullopt;
        uint64_t n;
        if (!r_.varint(n) || n > r_.remaining() / 2) return std::nullopt;
        AXHierarchySlotAnswer answer;
        answer.slotted = true;
        answer.entries.reserve(static_cast<size_t>(n));
        seen_.assign(names_.size(), 0);
        for (uint64_t i = 0; i < n; ++i) {
            AXHierarchySlotEntry& entry = answer.entries.emplace_back();
            if (!r_.u8(tag) || static_cast<Tag>(tag) != Tag::Element || !r_.element(entry.element))
                return std::nullopt;
            if (!readEntry(entry, answer.entries, i + 1)) return std::nullopt;
        }
        // The answer ends the payload: nothing after it could refer to it.
        if (!r_.atEnd()) return std::nullopt;
        return answer;
    }

  private:
    // What a key is to an entry (a slot from 0 on) and to a record.
    static constexpr int32_t UNMAPPED = -1, OTHER = -2, INCOMPLETE = -3, VALUE = -4, ERROR = -5,
                             COUNT = -6;

    // What a record stands for in its entry, worked out once however often it is shared.
    struct Record {
        bool breaks = false;
        AXValue slot;
        bool hasValue = false;
        AXValue value;
    };

    // Names asked twice, or a name that is also a result key, are left to the value reading.
    bool plain() {
        children_ = -1;
        for (size_t i = 0; i < names_.size(); ++i) {
            if (!slotOf_.emplace(names_[i], static_cast<int32_t>(i)).second) return false;
            if (names_[i] == "AXChildren") children_ = static_cast<int32_t>(i);
        }
        const std::string* keys[] = {&reading_.incompleteKey, &reading_.valueKey,
                                     &reading_.errorKey, &reading_.countKey};
        for (size_t i = 0; i < 4; ++i) {
            if (slotOf_.count(*keys[i]) > 0) return false;
            for (size_t j = i + 1; j < 4; ++j)
                if (*keys[i] == *keys[j]) return false;
        }
        return true;
    }

    // A key's text and its place in the text table (-1 for a long text, never in it).
    bool key(std::string_view& t, int64_t& index) {
        uint64_t slot;
        if (!r_.varint(slot)) return false;
        if (slot == 0) {
            if (!r_.textBody(t, true)) return false;
            index = t.size() <= INTERNED_TEXT_MAX ? static_cast<int64_t>(r_.table_.size()) - 1 : -1;
            return true;
        }
        if (slot > r_.table_.size()) return r_.fail();
        index = static_cast<int64_t>(slot - 1);
        t = r_.table_[static_cast<size_t>(index)];
        return true;
    }

    int32_t entryKey(std::string_view t) const {
        if (t == reading_.incompleteKey) return INCOMPLETE;
        auto it = slotOf_.find(t);
        if (it != slotOf_.end()) return it->second;
        // An unasked children record still links the answer's levels: the value reading has it.
        return t == "AXChildren" ? UNMAPPED : OTHER;
    }

    int32_t recordKey(std::string_view t) const {
        if (t == reading_.valueKey) return VALUE;
        if (t == reading_.errorKey) return ERROR;
        if (t == reading_.countKey) return COUNT;
        return OTHER;
    }

    // The meaning of a key, looked up once for each text of the table.
    template <class Classify>
    int32_t mapped(std::vector<int32_t>& map, std::string_view t, int64_t index,
                   Classify classify) {
        if (index < 0) return classify(t);
        if (static_cast<size_t>(index) >= map.size())
            map.resize(static_cast<size_t>(index) + 1, UNMAPPED);
        int32_t& m = map[static_cast<size_t>(index)];
        if (m == UNMAPPED) m = classify(t);
        return m;
    }

    // A container that the value reading would have shared: its bytes, for a later reference.
    void passOver(const char* start, int32_t summary) {
        if (static_cast<size_t>(r_.p_ - start) > SHARED_VALUE_MAX) return;
        Reader::Shared s;
        s.start = start;
        s.end = r_.p_;
        s.summary = summary;
        r_.shared_.push_back(std::move(s));
    }

    static bool isTrue(const AXValue& v) {
        auto n = v.number();
        return n && *n == 1;
    }

    // An integer count, as the platform's number bridging reads one (a whole float counts).
    static std::optional<int64_t> countOf(const AXValue& v) {
        if (v.kind() == AXValueKind::Integer) return v.integer();
        if (v.kind() == AXValueKind::Float) {
            auto i = v.integer();
            if (i && static_cast<double>(*i) == *v.number()) return i;
        }
        return std::nullopt;
    }

    bool absent(const AXValue& error) const {
        const AXErrorValue* e = error.error();
        if (e == nullptr) return false;
        return std::find(reading_.absentErrors.begin(), reading_.absentErrors.end(),
                         code(e->error)) != reading_.absentErrors.end();
    }

    // A record's members (its tag read); false when the reading must give up.
    bool readRecord(Record& record) {
        const char* start = r_.p_ - 1;
        uint64_t n;
        if (!r_.varint(n) || n > r_.remaining() / 2) return false;
        bool hasError = false;
        // None unless given: a count that is no integer is no count.
        AXValue error, count;
        for (uint64_t i = 0; i < n; ++i) {
            std::string_view t;
            int64_t index;
            if (!key(t, index)) return false;
            const int32_t k = mapped(recordMap_, t, index,
                                     [this](std::string_view text) { return recordKey(text); });
            // Of the same key twice, the later one stands, as in a dictionary.
            AXValue* into = k == VALUE ? &record.value : k == ERROR ? &error : &count;
            AXValue discarded;
            if (!r_.value(k == OTHER ? discarded : *into, 3)) return false;
            if (k == VALUE) record.hasValue = true;
            if (k == ERROR) hasError = true;
        }
        if (hasError) {
            record.breaks = !absent(error);
        } else if (record.hasValue) {
            if (auto expected = countOf(count)) {
                // Fewer entries than the count: the array was cut by the array limit.
                const AXArray* array = record.value.array();
                record.breaks =
                    array == nullptr || static_cast<int64_t>(array->size()) != *expected;
            }
            record.slot = record.value;
        }
        // Only a record the value reading would have shared can be referred to again.
        if (static_cast<size_t>(r_.p_ - start) <= SHARED_VALUE_MAX) {
            records_.push_back(record);
            passOver(start, static_cast<int32_t>(records_.size() - 1));
        }
        return true;
    }

    void apply(AXHierarchySlotEntry& entry, int32_t slot, const Record& record) {
        if (record.breaks) entry.usable = false;
        entry.slots[static_cast<size_t>(slot)] = record.slot;
        if (slot == children_) {
            entry.childrenRecord = true;
            if (record.hasValue) entry.children = record.value;
        }
    }

    // One entry (after its element); `generation` tells this entry's keys from earlier ones'.
    bool readEntry(AXHierarchySlotEntry& entry, const std::vector<AXHierarchySlotEntry>& earlier,
                   uint64_t generation) {
        uint8_t tag;
        if (!r_.u8(tag)) return false;
        if (static_cast<Tag>(tag) == Tag::ValueRef) {
            // The same entry as an earlier element's.
            uint64_t i;
            if (!r_.varint(i) || i >= r_.shared_.size()) return false;
            const int32_t summary = r_.shared_[static_cast<size_t>(i)].summary;
            if (summary > -2 || -summary - 2 >= static_cast<int32_t>(earlier.size())) return false;
            const AXHierarchySlotEntry& same = earlier[static_cast<size_t>(-summary - 2)];
            const AXElement element = entry.element;
            entry = same;
            entry.element = element;
            return true;
        }
        if (static_cast<Tag>(tag) != Tag::Dict) return false;
        const char* start = r_.p_ - 1;
        uint64_t n;
        if (!r_.varint(n) || n > r_.remaining() / 2) return false;
        entry.slots.assign(names_.size(), AXValue());
        bool incomplete = false;
        for (uint64_t i = 0; i < n; ++i) {
            std::string_view t;
            int64_t index;
            if (!key(t, index)) return false;
            const int32_t k = mapped(entryMap_, t, index,
                                     [this](std::string_view text) { return entryKey(text); });
            if (k == UNMAPPED) return false;
            if (k == OTHER || k == INCOMPLETE) {
                if (k == INCOMPLETE && incomplete) return false;
                AXValue v;
                if (!r_.value(v, 2)) return false;
                if (k == INCOMPLETE) {
                    incomplete = true;
                    if (isTrue(v)) entry.usable = false;
                }
                continue;
            }
            if (seen_[static_cast<size_t>(k)] == generation) return false;
            seen_[static_cast<size_t>(k)] = generation;
            uint8_t recordTag;
            if (!r_.u8(recordTag)) return false;
            switch (static_cast<Tag>(recordTag)) {
                case Tag::Dict: {
                    Record record;
                    if (!readRecord(record)) return false;
                    apply(entry, k, record);
                    break;
                }
                case Tag::ValueRef: {
                    uint64_t s;
                    if (!r_.varint(s) || s >= r_.shared_.size()) return false;
                    const int32_t summary = r_.shared_[static_cast<size_t>(s)].summary;
                    if (summary < 0) return false;
                    apply(entry, k, records_[static_cast<size_t>(summary)]);
                    break;
                }
                case Tag::Keyed:
                    return false;
                default: {
                    // Not a record: the entry is left out (and a children record links nothing).
                    --r_.p_;
                    AXValue v;
                    if (!r_.value(v, 2)) return false;
                    entry.usable = false;
                    if (k == children_) entry.childrenRecord = true;
                    break;
                }
            }
        }
        // Entries are told from records by their summaries' sign: -2 is the first entry.
        passOver(start, -static_cast<int32_t>(generation) - 1);
        return true;
    }

    Reader r_;
    const std::vector<std::string>& names_;
    const AXHierarchyReading& reading_;
    std::unordered_map<std::string_view, int32_t> slotOf_;
    int32_t children_ = -1;
    std::vector<int32_t> entryMap_;
    std::vector<int32_t> recordMap_;
    std::vector<uint64_t> seen_;
    std::vector<Record> records_;
};

std::optional<AXHierarchySlotAnswer> decodeHierarchySlots(std::string_view payload,
                                                          const std::vector<std::string>& names,
                                                          const AXHierarchyReading& reading) {
    return HierarchyReader(payload, names, reading).read();
}

}  // namespace trel::platform::sim::wire
