#pragma once
// Rectangle arithmetic with the platform's semantics: rectangles are standardised (negative sizes
// flipped) before use, and an empty intersection is the null rectangle (origin at infinity), which
// contains and intersects nothing. Rectangles that only share an edge do not intersect. Pure, any
// thread.

#include <cmath>
#include <limits>
#include <optional>

#include "platform/ax.h"

namespace trel::dump {

using Rect = platform::AXRect;

inline Rect rectMake(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

inline constexpr double RECT_NULL_ORIGIN = std::numeric_limits<double>::infinity();
inline Rect nullRect() {
    return Rect{{RECT_NULL_ORIGIN, RECT_NULL_ORIGIN}, {0, 0}};
}
inline bool isNull(const Rect& r) {
    return r.origin.x == RECT_NULL_ORIGIN || r.origin.y == RECT_NULL_ORIGIN;
}

inline Rect standardized(const Rect& r) {
    if (isNull(r)) return r;
    Rect s = r;
    if (s.size.width < 0) {
        s.origin.x += s.size.width;
        s.size.width = -s.size.width;
    }
    if (s.size.height < 0) {
        s.origin.y += s.size.height;
        s.size.height = -s.size.height;
    }
    return s;
}

inline double minX(const Rect& r) {
    return standardized(r).origin.x;
}
inline double minY(const Rect& r) {
    return standardized(r).origin.y;
}
inline double maxX(const Rect& r) {
    Rect s = standardized(r);
    return s.origin.x + s.size.width;
}
inline double maxY(const Rect& r) {
    Rect s = standardized(r);
    return s.origin.y + s.size.height;
}
inline double midX(const Rect& r) {
    Rect s = standardized(r);
    return s.origin.x + s.size.width / 2;
}
inline double midY(const Rect& r) {
    Rect s = standardized(r);
    return s.origin.y + s.size.height / 2;
}
inline double width(const Rect& r) {
    return std::fabs(r.size.width);
}
inline double height(const Rect& r) {
    return std::fabs(r.size.height);
}

inline Rect intersection(const Rect& a, const Rect& b) {
    if (isNull(a) || isNull(b)) return nullRect();
    double x0 = std::fmax(minX(a), minX(b));
    double y0 = std::fmax(minY(a), minY(b));
    double x1 = std::fmin(maxX(a), maxX(b));
    double y1 = std::fmin(maxY(a), maxY(b));
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return nullRect();
    if (x1 < x0 || y1 < y0) return nullRect();
    // Rectangles that only share an edge do not intersect; a zero-width one lying inside does.
    if (x1 == x0 && width(a) > 0 && width(b) > 0) return nullRect();
    if (y1 == y0 && height(a) > 0 && height(b) > 0) return nullRect();
    return rectMake(x0, y0, x1 - x0, y1 - y0);
}

inline bool intersects(const Rect& a, const Rect& b) {
    return !isNull(intersection(a, b));
}

// Half-open on the far edges, as the platform's point test.
inline bool containsPoint(const Rect& r, double x, double y) {
    if (isNull(r)) return false;
    return x >= minX(r) && x < maxX(r) && y >= minY(r) && y < maxY(r);
}

inline bool containsRect(const Rect& outer, const Rect& inner) {
    if (isNull(outer) || isNull(inner)) return false;
    return minX(inner) >= minX(outer) && minY(inner) >= minY(outer) && maxX(inner) <= maxX(outer) &&
           maxY(inner) <= maxY(outer);
}

// Grows (negative d) or shrinks every side by d.
inline Rect insetBy(const Rect& r, double dx, double dy) {
    if (isNull(r)) return r;
    Rect s = standardized(r);
    s.origin.x += dx;
    s.origin.y += dy;
    s.size.width -= 2 * dx;
    s.size.height -= 2 * dy;
    if (s.size.width < 0 || s.size.height < 0) return nullRect();
    return s;
}

inline bool sameRect(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (!a || !b) return !a && !b;
    if (isNull(*a) || isNull(*b)) return isNull(*a) && isNull(*b);
    return standardized(*a) == standardized(*b);
}

}  // namespace trel::dump
