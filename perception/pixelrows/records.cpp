#include "perception/pixelrows/records.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "dump/walker/geometry.h"

namespace trel::perception {
namespace {

using nlohmann::json;

constexpr size_t DOMAIN_MAX_CHARACTERS = 160;
constexpr uint64_t ID_HASH_START = 0x14650fb0739d0383ULL;
constexpr uint64_t ID_HASH_PRIME = 0x100000001b3ULL;

// The grid cell of one coordinate; 0 for a grid without size, a coordinate that is not finite,
// or a cell beyond the 64-bit range.
int64_t gridCell(double value, double grid) {
    if (!(grid > 0) || !std::isfinite(value)) return 0;
    const double cell = std::round(value / grid);
    if (!std::isfinite(cell) || cell >= 9223372036854775808.0 || cell < -9223372036854775808.0)
        return 0;
    return static_cast<int64_t>(cell);
}

// The first `n` code points of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (static_cast<size_t>(u.countChar32()) <= n) return text;
    const int32_t end = u.moveIndex32(0, static_cast<int32_t>(n));
    std::string out;
    u.tempSubString(0, end).toUTF8String(out);
    return out;
}

}  // namespace

PixelRowsFailure PixelRowsFailure::fromError(const Error& error) {
    PixelRowsFailure f;
    std::string domain = error.domainName;
    if (domain.empty()) {
        switch (error.domain) {
            case ErrorDomain::Sim:
                domain = "trel.sim";
                break;
            case ErrorDomain::Posix:
                domain = "trel.posix";
                break;
            default:
                domain = "trel.platform";
                break;
        }
    }
    f.domain = firstCharacters(domain, DOMAIN_MAX_CHARACTERS);
    f.code = error.code;
    return f;
}

json PixelRowsFailure::fields() const {
    json out = {{"error", kind}};
    if (domain) out["errorDomain"] = *domain;
    if (code) out["errorCode"] = *code;
    return out;
}

double pixelRowsRound(double value, int decimals) {
    const double factor = std::pow(10.0, decimals);
    return std::round(value * factor) / factor;
}

std::string pixelRowsTrim(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

size_t pixelRowsCharacterCount(std::string_view text) {
    if (text.empty()) return 0;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return static_cast<size_t>(u.countChar32());
    it->setText(u);
    size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

std::string pixelRowsId(std::string_view text, const Rect& rect, double grid) {
    const std::string cell = "@" + std::to_string(gridCell(rect.origin.x, grid)) + "," +
                             std::to_string(gridCell(rect.origin.y, grid));
    uint64_t hash = ID_HASH_START;
    auto feed = [&hash](std::string_view bytes) {
        for (unsigned char b : bytes) {
            hash ^= b;
            hash *= ID_HASH_PRIME;
        }
    };
    feed(text);
    feed(cell);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hash));
    return std::string("px:") + hex;
}

bool pixelRowsAccept(std::string_view text, double confidence, const Rect& rect,
                     double minConfidence, double minSide, size_t maxChars) {
    if (!(confidence >= minConfidence)) return false;
    if (!std::isfinite(rect.size.width) || !std::isfinite(rect.size.height) ||
        !std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y))
        return false;
    if (!(rect.size.width >= minSide) || !(rect.size.height >= minSide)) return false;
    const std::string trimmed = pixelRowsTrim(text);
    if (trimmed.empty()) return false;
    return pixelRowsCharacterCount(trimmed) <= maxChars;
}

Rect pixelRowsGlobalRect(const Rect& box, const Rect& crop, const Rect& bounds,
                         double pixelsPerPoint) {
    if (!(pixelsPerPoint > 0) || !(crop.size.width > 0) || !(crop.size.height > 0))
        return dump::nullRect();
    const double boxMaxY = box.origin.y + box.size.height;
    return Rect{
        {(crop.origin.x + box.origin.x * crop.size.width) / pixelsPerPoint + bounds.origin.x,
         (crop.origin.y + (1 - boxMaxY) * crop.size.height) / pixelsPerPoint + bounds.origin.y},
        {box.size.width * crop.size.width / pixelsPerPoint,
         box.size.height * crop.size.height / pixelsPerPoint}};
}

std::vector<json> pixelRowsRows(const std::vector<PixelTextLine>& lines, size_t maxRows) {
    std::vector<const PixelTextLine*> sorted;
    sorted.reserve(lines.size());
    for (const auto& l : lines) sorted.push_back(&l);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PixelTextLine* a, const PixelTextLine* b) {
                         if (a->rect.origin.y != b->rect.origin.y)
                             return a->rect.origin.y < b->rect.origin.y;
                         return a->rect.origin.x < b->rect.origin.x;
                     });
    std::vector<json> rows;
    std::set<std::string> seen;
    for (const PixelTextLine* l : sorted) {
        if (rows.size() >= maxRows) break;
        std::string id = pixelRowsId(l->text, l->rect, 8);
        if (!seen.insert(id).second) continue;
        rows.push_back({{"id", std::move(id)},
                        {"label", l->text},
                        {"tag", "text"},
                        {"x", pixelRowsRound(l->rect.origin.x, 1)},
                        {"y", pixelRowsRound(l->rect.origin.y, 1)},
                        {"w", pixelRowsRound(l->rect.size.width, 1)},
                        {"h", pixelRowsRound(l->rect.size.height, 1)},
                        {"enabled", true},
                        {"source", "pixel"},
                        {"confidence", pixelRowsRound(l->confidence, 3)}});
    }
    return rows;
}

Rect rectUnion(const Rect& a, const Rect& b) {
    if (dump::isNull(a)) return b;
    if (dump::isNull(b)) return a;
    const double x0 = std::min(dump::minX(a), dump::minX(b));
    const double y0 = std::min(dump::minY(a), dump::minY(b));
    const double x1 = std::max(dump::maxX(a), dump::maxX(b));
    const double y1 = std::max(dump::maxY(a), dump::maxY(b));
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

Rect rectIntegral(const Rect& r) {
    if (dump::isNull(r)) return r;
    const Rect s = dump::standardized(r);
    const double x0 = std::floor(s.origin.x), y0 = std::floor(s.origin.y);
    const double x1 = std::ceil(s.origin.x + s.size.width);
    const double y1 = std::ceil(s.origin.y + s.size.height);
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

std::vector<Rect> pixelRowsRegions(const std::vector<Rect>& dirty, const Rect& frame,
                                   size_t maxRegions, double wholeFrameCoverage, double pad) {
    if (!(frame.size.width > 0) || !(frame.size.height > 0)) return {};
    std::vector<Rect> regions;
    for (const Rect& d : dirty) {
        if (!(d.size.width > 0) || !(d.size.height > 0)) continue;
        const Rect grown{{d.origin.x - pad, d.origin.y - pad},
                         {d.size.width + 2 * pad, d.size.height + 2 * pad}};
        const Rect clipped = dump::intersection(grown, frame);
        if (!dump::isNull(clipped) && clipped.size.width > 0 && clipped.size.height > 0)
            regions.push_back(clipped);
    }
    if (regions.empty()) return {frame};
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < regions.size(); ++i)
            for (size_t j = i + 1; j < regions.size();) {
                if (dump::intersects(regions[i], regions[j])) {
                    regions[i] = rectUnion(regions[i], regions[j]);
                    regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                } else {
                    ++j;
                }
            }
    }
    if (regions.size() > maxRegions) return {frame};
    double area = 0;
    for (const Rect& r : regions) area += r.size.width * r.size.height;
    if (area >= frame.size.width * wholeFrameCoverage * frame.size.height) return {frame};
    return regions;
}

}  // namespace trel::perception
