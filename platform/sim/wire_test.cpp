#include "platform/sim/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/sim/codec.h"

namespace trel::platform::sim::wire {
namespace {

AXValue roundTrip(const AXValue& v, bool intern = true) {
    Writer w(intern);
    w.value(v);
    std::string bytes = w.take();
    Reader r(bytes);
    AXValue out;
    EXPECT_TRUE(r.value(out));
    EXPECT_TRUE(r.atEnd());
    return out;
}

TEST(Wire, EveryKindComesBackAsItWent) {
    const std::string longText(200, 'x');
    AXDictionary dict{{"AXRole", AXValue("AXButton")},
                      {"AXTitle", AXValue("AXButton")},
                      {longText, AXValue(longText)}};
    const AXValue values[] = {
        AXValue(),
        AXValue(""),
        AXValue("héllo\n"),
        AXValue(longText),
        AXValue::integer(0),
        AXValue::integer(-1),
        AXValue::integer(std::numeric_limits<int64_t>::min()),
        AXValue::integer(std::numeric_limits<int64_t>::max()),
        AXValue::floating(-0.5),
        AXValue::floating(std::numeric_limits<double>::infinity()),
        AXValue::boolean(true),
        AXValue::boolean(false),
        AXValue(AXPoint{1.5, -2}),
        AXValue(AXSize{3, 4}),
        AXValue(AXRect{{1, 2}, {3, 4}}),
        AXValue(AXRange{-3, 7}),
        AXValue(AXErrorValue{AXError::NoValue}),
        AXValue(AXElement(4242, 1ull << 40)),
        AXValue(AXElement::systemWide()),
        AXValue(AXArray{AXValue("a"), AXValue("a"), AXValue::integer(2), AXValue(AXArray{})}),
        AXValue(dict),
        AXValue(AXURL{"https://example.com/"}),
        AXValue(AXData{std::string("\0\x01\xff", 3)}),
        AXValue(AXAttributedString{"bold"}),
        AXValue(AXAttributedString{"b\xef\xbf\xbc",
                                   {{{0, 1}, nullptr},
                                    {{1, 1},
                                     std::make_shared<const AXDictionary>(AXDictionary{
                                         {"AXAttachment", AXValue(AXElement(7, 9))}})}}}),
        AXValue(AXTextMarker{std::string("\x00m", 2)}),
        AXValue(AXTextMarkerRange{{"a"}, {"b"}}),
        AXValue::keyedDictionary(
            {{AXValue(AXElement(1, 2)), AXValue(dict)}, {AXValue("AXRole"), AXValue(dict)}}),
    };
    for (const auto& v : values) {
        EXPECT_EQ(roundTrip(v), v) << dumpLine(encodeValue(v));
        // A writer that puts every text inline is read the same way.
        EXPECT_EQ(roundTrip(v, false), v) << dumpLine(encodeValue(v));
    }
    EXPECT_TRUE(std::isnan(*roundTrip(AXValue::floating(std::nan(""))).number()));
}

TEST(Wire, RepeatedTextsTravelOnceAsReferences) {
    AXArray rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back(AXValue(AXDictionary{{"AXRole", AXValue("AXStaticText")},
                                            {"AXValue", AXValue("row " + std::to_string(i))}}));
    Writer w;
    w.value(AXValue(rows));
    std::string bytes = w.take();
    // Each row after the first: a tag, a count, two key references, a reference and a text.
    EXPECT_LT(bytes.size(), 100u * 16);
    EXPECT_EQ(roundTrip(AXValue(rows)), AXValue(rows));
    Writer inline_(false);
    inline_.value(AXValue(rows));
    EXPECT_GT(inline_.size(), 100u * 30);
}

TEST(Wire, RepeatedSmallValuesTravelOnceAndDecodeShared) {
    const AXValue unsupported(
        AXDictionary{{"key.ResultError", AXValue(AXErrorValue{AXError::AttributeUnsupported})}});
    AXArray entries;
    for (int i = 0; i < 50; ++i)
        entries.push_back(AXValue(AXDictionary{{"AXHelp", unsupported},
                                               {"AXTitle", AXValue("row " + std::to_string(i))}}));
    const AXValue v(entries);
    Writer w;
    w.value(v);
    std::string shared = w.take();
    Writer plain(false);
    plain.value(v);
    EXPECT_LT(shared.size() * 2, plain.take().size());
    Reader r(shared);
    AXValue back;
    ASSERT_TRUE(r.value(back));
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(back, v);
    const AXArray& rows = *back.array();
    EXPECT_EQ(rows[3].dictionary()->at("AXHelp").dictionary(),
              rows[40].dictionary()->at("AXHelp").dictionary());
}

TEST(Wire, MalformedPayloadsAreRefusedNotFollowed) {
    auto bytesOf = [](std::initializer_list<int> b) {
        std::string s;
        for (int c : b) s.push_back(static_cast<char>(c));
        return s;
    };
    std::string deep;
    for (int i = 0; i <= MAX_VALUE_DEPTH + 1; ++i) deep += bytesOf({13, 1});
    deep += bytesOf({0});
    const std::string cases[] = {
        "",
        bytesOf({99}),                             // an unknown tag
        bytesOf({5, 10, 'a'}),                     // a text longer than the rest
        bytesOf({6, 0}),                           // a reference into an empty table
        bytesOf({21, 0}),                          // a value reference into an empty table
        bytesOf({13, 2, 13, 0, 21, 1}),            // a value reference past the table
        bytesOf({4, 1, 2}),                        // a float cut short
        bytesOf({13, 0x80, 0x80, 0x80, 0x80, 1}),  // a count beyond the bytes left
        bytesOf({14, 1, 3, 0}),                    // a key reference into an empty table
        bytesOf({3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),  // 70 bits
        bytesOf({11, 0xfe, 0xff, 0xff, 0xff, 0x1f}),     // an error code beyond 32 bits
        bytesOf({12, 0xff, 0xff, 0xff, 0xff, 0x7f, 0}),  // a pid beyond its type
        bytesOf({22, 1, 'a', 5, 0, 2, 0}),               // more runs than the bytes left
        bytesOf({22, 1, 'a', 1, 0, 2, 3, 1}),            // run attributes that are no dictionary
        deep,
    };
    for (const auto& bytes : cases) {
        Reader r(bytes);
        AXValue v;
        EXPECT_FALSE(r.value(v)) << ::testing::PrintToString(bytes);
        EXPECT_FALSE(r.ok());
    }
}

TEST(Wire, AnswersCarryTheirErrorAndWhetherAValueCame) {
    const AXValue v("x");
    auto a = decodeAXAnswer(encodeAXAnswer(AXError::Success, &v));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, AXError::Success);
    EXPECT_TRUE(a->hasValue);
    EXPECT_EQ(a->value, v);
    a = decodeAXAnswer(encodeAXAnswer(AXError::CannotComplete, nullptr));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, AXError::CannotComplete);
    EXPECT_FALSE(a->hasValue);
    // Trailing bytes, a bad presence flag, a truncated value.
    std::string trailing = encodeAXAnswer(AXError::Success, &v) + "z";
    EXPECT_FALSE(decodeAXAnswer(trailing));
    EXPECT_FALSE(decodeAXAnswer(std::string("\x00\x02", 2)));
    EXPECT_FALSE(decodeAXAnswer(std::string("\x00\x01\x05\x03x", 5)));
}

TEST(Wire, FramesNameTheirLengthAndRefuseWhatIsNoFrame) {
    std::string f = frame("abc");
    ASSERT_EQ(f.size(), FRAME_HEADER_BYTES + 3);
    EXPECT_FALSE(frameHeader(f.substr(0, 4)));
    auto h = frameHeader(f);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->bad);
    EXPECT_EQ(h->length, 3u);
    EXPECT_TRUE(frameHeader("{\"op\":1}")->bad);
    EXPECT_TRUE(frameHeader(std::string("\x01\xff\xff\xff\xff", 5))->bad);
}

}  // namespace
}  // namespace trel::platform::sim::wire
