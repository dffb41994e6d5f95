#include "dump/walker/policies.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "ax/readers.h"
#include "ax/role_tables.h"
#include "ax/text.h"
#include "cli/args.h"
#include "cli/lookup.h"
#include "dump/walker/walk_tables.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

bool positive(const Rect& r) {
    return width(r) > 0 && height(r) > 0;
}

// Long numbers from sliders and steppers come as "0.500000": show them the way a person reads them.
std::string normalizedNumber(const std::string& v) {
    if (ax::characterCount(v) < 7) return v;
    std::optional<double> d = cli::parseDouble(v);
    if (!d || !std::isfinite(*d)) return v;
    char buf[64];
    if (std::round(*d) == *d && std::fabs(*d) < 1e15) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(*d));
        return std::string(buf, r.ptr);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed, 3);
    if (r.ec != std::errc()) return v;
    return std::string(buf, r.ptr);
}

}  // namespace

bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), a.size()));
    icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), b.size()));
    icu::UnicodeString na = nfc->normalize(ua, status);
    icu::UnicodeString nb = nfc->normalize(ub, status);
    return U_SUCCESS(status) && na == nb;
}

std::optional<Rect> axViewportClip(std::string_view role, const std::optional<Rect>& frame,
                                   const std::optional<Rect>& inherited) {
    if (cli::contains(VIEWPORT_ROLES, role) && frame && positive(*frame)) {
        if (inherited) return intersection(*frame, *inherited);
        return standardized(*frame);
    }
    return inherited;
}

bool axCenterVisible(const std::optional<Rect>& frame, const std::optional<Rect>& clip) {
    if (!frame || !positive(*frame)) return false;
    if (!clip) return true;
    if (isNull(*clip)) return false;
    return containsPoint(*clip, midX(*frame), midY(*frame));
}

bool axPruneOffscreen(std::string_view role, const std::optional<Rect>& frame,
                      const std::optional<Rect>& clip, bool inWeb, double margin) {
    if (!inWeb || role == "AXWebArea" || !frame || !positive(*frame)) return false;
    if (!clip || isNull(*clip) || !positive(*clip)) return false;
    return !intersects(*frame, insetBy(*clip, -margin, -margin));
}

std::optional<Rect> axInteractionFrame(std::string_view role, const std::optional<Rect>& frame,
                                       const std::optional<Rect>& clip) {
    if (role != "AXTextArea" || !frame || !clip) return frame;
    Rect i = intersection(*frame, *clip);
    if (isNull(i) || width(i) <= 1 || height(i) <= 1) return std::nullopt;
    return i;
}

bool axCaptionsNameSecret(const std::vector<std::optional<std::string>>& captions,
                          const std::function<std::optional<std::string>()>& lazy) {
    for (const auto& caption : captions) {
        if (caption && ax::axLabelNamesSecret(*caption, true)) return true;
    }
    std::optional<std::string> last = lazy ? lazy() : std::nullopt;
    return ax::axLabelNamesSecret(last.value_or(""), true);
}

std::optional<std::string> axRowValue(std::string_view role,
                                      const std::optional<std::string>& subrole,
                                      const std::optional<std::string>& value,
                                      std::string_view label) {
    if (!cli::contains(dump::VALUE_ROLES, role)) return std::nullopt;
    if (ax::axIsSecureField(role, subrole)) return std::nullopt;
    if (ax::axLabelNamesSecret(label, cli::contains(ax::TEXT_VALUE_ROLES, role)))
        return std::nullopt;
    if (!value) return std::nullopt;
    std::string v = ax::firstCharacters(ax::axCollapseWhitespace(*value), dump::ROW_VALUE_MAX);
    if (v.empty()) return std::nullopt;
    if (cli::contains(dump::NUMERIC_VALUE_ROLES, role)) v = normalizedNumber(v);
    std::string l = ax::axCollapseWhitespace(label);
    if (sameText(v, ax::firstCharacters(l, dump::ROW_VALUE_MAX))) return std::nullopt;
    if (sameText(ax::axCollapseWhitespace(ax::firstCharacters(*value, dump::ROW_VALUE_MAX)), l))
        return std::nullopt;
    return v;
}

std::optional<platform::AXRange> axVisibleTextRange(const platform::AXRange& range) {
    if (range.length <= 0 || range.location < 0) return std::nullopt;
    if (range.location > std::numeric_limits<int64_t>::max() - range.length) return std::nullopt;
    return platform::AXRange{range.location, std::min(range.length, VIEWPORT_TEXT_READ_MAX)};
}

std::optional<std::string> axViewportText(const platform::AXElement& element, std::string_view role,
                                          const std::optional<std::string>& subrole,
                                          bool valueHidden) {
    if (role != "AXTextArea" || ax::axIsSecureField(role, subrole) || valueHidden)
        return std::nullopt;
    platform::AXValue visible = ax::copyAttr(element, "AXVisibleCharacterRange");
    if (visible.range() == nullptr) return std::nullopt;
    std::optional<platform::AXRange> range = axVisibleTextRange(*visible.range());
    if (!range) return std::nullopt;
    auto text = platform::ax().copyParameterizedAttributeValue(element, "AXStringForRange",
                                                               platform::AXValue(*range));
    if (!text.ok() || text.value.string() == nullptr) return std::nullopt;
    std::string t = ax::firstCharacters(ax::axCollapseWhitespace(*text.value.string()),
                                        VIEWPORT_TEXT_EXCERPT_MAX);
    if (t.empty()) return std::nullopt;
    return "Visible text excerpt (UTF16 offset " + std::to_string(range->location) + "): " + t;
}

}  // namespace trel::dump
