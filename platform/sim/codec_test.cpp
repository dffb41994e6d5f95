#include "platform/sim/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trel::platform::sim {
namespace {

using nlohmann::json;

AXValue decoded(const std::string& text) {
    auto v = decodeValue(json::parse(text));
    EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message);
    return v.ok() ? *v : AXValue();
}

TEST(Codec, EveryKindSurvivesTheWire) {
    const std::vector<AXValue> values = {
        AXValue(),
        AXValue("text with \"quotes\" and ünïcode"),
        AXValue::integer(-42),
        AXValue::integer(std::numeric_limits<int64_t>::max()),
        AXValue::floating(1.0),  // a whole float stays a float
        AXValue::floating(0.25),
        AXValue::boolean(true),
        AXValue(AXPoint{1.5, -2}),
        AXValue(AXSize{800, 600}),
        AXValue(AXRect{{10, 20}, {30, 40}}),
        AXValue(AXRange{3, 0}),
        AXValue(AXErrorValue{AXError::NoValue}),
        AXValue(AXElement(501, 7)),
        AXValue(AXElement::systemWide()),
        AXValue(AXArray{AXValue("a"), AXValue::integer(1), AXValue(AXArray{})}),
        AXValue(AXDictionary{{"k", AXValue(AXPoint{1, 2})}, {"n", AXValue()}}),
        AXValue::keyedDictionary({{AXValue(AXElement(5, 1)), AXValue(AXDictionary{})}}),
        AXValue(AXURL{"https://example.com/a?b=c"}),
        AXValue(AXData{std::string("\x00\xff\x10 bytes", 10)}),
        AXValue(AXAttributedString{"styled"}),
        AXValue(AXAttributedString{
            "a\xef\xbf\xbc b",
            {{{0, 1}, nullptr},
             {{1, 1},
              std::make_shared<const AXDictionary>(AXDictionary{
                  {"AXAttachment", AXValue(AXElement(501, 3))}, {"AXLink", AXValue("x")}})}}}),
        AXValue(AXTextMarker{"m1"}),
        AXValue(AXTextMarkerRange{{"m1"}, {"m2"}}),
    };
    for (const auto& v : values) {
        std::string line = dumpLine(encodeValue(v));
        auto back = decodeValue(json::parse(line));
        ASSERT_TRUE(back.ok()) << line;
        EXPECT_EQ(*back, v) << line;
        EXPECT_EQ(back->kind(), v.kind()) << line;
    }
}

TEST(Codec, NonFiniteFloatsKeepTheirKind) {
    auto nan = decodeValue(json::parse(dumpLine(encodeValue(AXValue::floating(NAN)))));
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(*nan->number()));
    auto inf = decodeValue(json::parse(dumpLine(encodeValue(AXValue::floating(-INFINITY)))));
    ASSERT_TRUE(inf.ok());
    EXPECT_EQ(*inf->number(), -INFINITY);
}

TEST(Codec, WorldFilesNameElements) {
    ElementDecoder byName = [](const json& p) -> std::optional<AXElement> {
        if (p == "save") return AXElement(501, 9);
        return std::nullopt;
    };
    auto v = decodeValue(json::parse(R"([{"element":"save"}])"), byName);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, AXValue(AXArray{AXValue(AXElement(501, 9))}));
    auto unknown = decodeValue(json::parse(R"({"element":"gone"})"), byName);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().message.find("gone"), std::string::npos);
}

TEST(Codec, TaggedFormsAsWorldsWriteThem) {
    EXPECT_EQ(decoded(R"({"float":3})").kind(), AXValueKind::Float);
    EXPECT_EQ(decoded("3").kind(), AXValueKind::Integer);
    EXPECT_EQ(decoded("3.0").kind(), AXValueKind::Float);
    EXPECT_EQ(decoded(R"({"data":"Zm9v"})"), AXValue(AXData{"foo"}));
    EXPECT_EQ(decoded(R"({"error":-25212})"), AXValue(AXErrorValue{AXError::NoValue}));
}

TEST(Codec, MalformedValuesSayWhatIsWrong) {
    struct Case {
        const char* json;
        const char* mentions;
    };
    const Case cases[] = {
        {R"({"point":[1]})", "point"},
        {R"({"rect":[1,2,3,"4"]})", "rect"},
        {R"({"range":[1.5,2]})", "range"},
        {R"({"point":[1,2],"size":[3,4]})", "exactly one key"},
        {R"({"pointy":[1,2]})", "pointy"},
        {R"({"data":"not base64!"})", "base64"},
        {R"({"element":"byName"})", "element"},
        {R"({"element":[-1,2]})", "element"},
        {R"({"dict":{"a":{"nope":1}}})", "dict key \"a\""},
        {R"([1,{"size":[1]}])", "[1]"},
        {"18446744073709551615", "out of range"},
        {R"({"keyed":[[1]]})", "keyed"},
        {R"({"attributed":{"runs":[]}})", "attributed"},
        {R"({"attributed":{"text":"a","runs":[{"attrs":{}}]}})", "attributed run 0"},
        {R"({"attributed":{"text":"a","runs":[{"range":[0,1],"attrs":{"AXLink":{"nope":1}}}]}})",
         "AXLink"},
    };
    for (const auto& c : cases) {
        auto v = decodeValue(json::parse(c.json));
        ASSERT_FALSE(v.ok()) << c.json;
        EXPECT_NE(v.error().message.find(c.mentions), std::string::npos)
            << c.json << " -> " << v.error().message;
    }
}

TEST(Codec, Base64Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
    EXPECT_EQ(base64Decode("Zm9vYmFy"), "foobar");
    EXPECT_FALSE(base64Decode("Z"));
    EXPECT_FALSE(base64Decode("Zm9*"));
}

TEST(Codec, Hex) {
    std::string bytes("\x00\x7f\x80\xff", 4);
    EXPECT_EQ(hexEncode(bytes), "007f80ff");
    EXPECT_EQ(hexDecode("007F80ff"), bytes);
    EXPECT_FALSE(hexDecode("0"));
    EXPECT_FALSE(hexDecode("zz"));
}

TEST(Codec, FieldsNeverThrowOnTheWrongType) {
    json j = {{"b", 1}, {"s", 2}, {"i", "x"}, {"n", "y"}};
    EXPECT_TRUE(boolField(j, "b", true));
    EXPECT_EQ(stringField(j, "s", "fallback"), "fallback");
    EXPECT_FALSE(intField(j, "i"));
    EXPECT_FALSE(numberField(j, "n"));
    EXPECT_TRUE(field(json::array(), "x").is_null());
}

TEST(Codec, InvalidUtf8IsReplacedNotThrown) {
    json j = std::string("\xff\xfe");
    EXPECT_NO_THROW((void)dumpLine(j));
}

}  // namespace
}  // namespace trel::platform::sim
