#include "dump/collect/text_lines.h"

#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "ax/text.h"

namespace trel::dump {
namespace {

using Less = std::function<bool(const Elem&, const Elem&)>;

// A merged element keeps the position fields of one source and nothing of its control state.
Elem textElem(std::string label, std::string tag, double x, double y, double w, double h,
              const Elem& from, uint64_t row) {
    Elem e;
    e.label = std::move(label);
    e.tag = std::move(tag);
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.identity = from.identity;
    e.path = from.path;
    e.parentIdentity = from.parentIdentity;
    e.row = row;
    return e;
}

// The run length below which runs are extended by insertion (up to 64, as merge sorts of this
// kind choose it).
size_t minimumRunLength(size_t n) {
    constexpr int BITS = 6;
    if (n < (size_t{1} << BITS)) return n;
    int offset = (64 - BITS) - std::countl_zero(static_cast<uint64_t>(n));
    size_t mask = (size_t{1} << offset) - 1;
    return (n >> offset) + ((n & mask) == 0 ? 0 : 1);
}

// Inserts v[sortedEnd..end) into the sorted prefix v[begin..sortedEnd), each element moving left
// only past elements it is strictly less than, so equal ones keep their order.
void insertionSort(std::vector<Elem>& v, size_t begin, size_t sortedEnd, size_t end,
                   const Less& less) {
    for (size_t i = sortedEnd; i < end; ++i) {
        Elem cur = std::move(v[i]);
        size_t j = i;
        while (j > begin && less(cur, v[j - 1])) {
            v[j] = std::move(v[j - 1]);
            --j;
        }
        v[j] = std::move(cur);
    }
}

void mergeRuns(std::vector<Elem>& v, size_t lo, size_t mid, size_t hi, const Less& less,
               std::vector<Elem>& scratch) {
    scratch.assign(std::make_move_iterator(v.begin() + static_cast<ptrdiff_t>(lo)),
                   std::make_move_iterator(v.begin() + static_cast<ptrdiff_t>(mid)));
    size_t a = 0, b = mid, out = lo;
    while (a < scratch.size() && b < hi) {
        // The right element goes first only when strictly less: ties keep input order.
        if (less(v[b], scratch[a]))
            v[out++] = std::move(v[b++]);
        else
            v[out++] = std::move(scratch[a++]);
    }
    while (a < scratch.size()) v[out++] = std::move(scratch[a++]);
}

}  // namespace

void stableSortAnyOrder(std::vector<Elem>& v, const Less& less) {
    const size_t n = v.size();
    if (n < 2) return;
    const size_t minRun = minimumRunLength(n);
    std::vector<std::pair<size_t, size_t>> runs;  // [begin, end)
    size_t start = 0;
    while (start < n) {
        size_t end = start + 1;
        if (end < n && less(v[end], v[start])) {
            // A strictly descending run, reversed in place: strictness keeps the sort stable.
            while (end < n && less(v[end], v[end - 1])) ++end;
            std::reverse(v.begin() + static_cast<ptrdiff_t>(start),
                         v.begin() + static_cast<ptrdiff_t>(end));
        } else {
            while (end < n && !less(v[end], v[end - 1])) ++end;
        }
        if (end - start < minRun) {
            size_t extended = std::min(n, start + minRun);
            insertionSort(v, start, end, extended, less);
            end = extended;
        }
        runs.emplace_back(start, end);
        start = end;
    }
    std::vector<Elem> scratch;
    while (runs.size() > 1) {
        std::vector<std::pair<size_t, size_t>> next;
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            mergeRuns(v, runs[i].first, runs[i].second, runs[i + 1].second, less, scratch);
            next.emplace_back(runs[i].first, runs[i + 1].second);
        }
        if (runs.size() % 2 == 1) next.push_back(runs.back());
        runs = std::move(next);
    }
}

std::vector<Elem> mergeTableRows(const std::vector<Elem>& elems, double maxGap, int64_t maxChars) {
    std::vector<Elem> out;
    std::unordered_map<uint64_t, size_t> slot;
    std::unordered_map<uint64_t, std::vector<Elem>> cells;
    std::vector<uint64_t> rowOrder;
    for (const Elem& e : elems) {
        if (e.row == 0) {
            out.push_back(e);
            continue;
        }
        if (!slot.count(e.row)) {
            slot[e.row] = out.size();
            rowOrder.push_back(e.row);
            out.push_back(e);
        }
        cells[e.row].push_back(e);
    }
    for (uint64_t row : rowOrder) {
        std::vector<Elem>& c = cells[row];
        if (c.size() < 2) continue;
        // x values are plain numbers (NaN sorts as never less), so any stable sort is valid here.
        stableSortAnyOrder(c, [](const Elem& a, const Elem& b) { return a.x < b.x; });
        std::string label = c[0].label;
        double y = c[0].y, right = c[0].x + c[0].w, h = c[0].h;
        for (size_t i = 1; i < c.size(); ++i) {
            double gap = c[i].x - (c[i - 1].x + c[i - 1].w);
            label += (gap > maxGap || std::isnan(gap)) ? " | " : " ";
            label += c[i].label;
            if (c[i].y < y) y = c[i].y;
            if (c[i].x + c[i].w > right) right = c[i].x + c[i].w;
            if (c[i].h > h) h = c[i].h;
        }
        label = ax::firstCharacters(label, maxChars);
        out[slot[row]] =
            textElem(std::move(label), "text", c[0].x, y, right - c[0].x, h, c[0], row);
    }
    return out;
}

std::vector<Elem> coalesceTextLines(const std::vector<Elem>& elems) {
    std::vector<Elem> sorted = elems;
    stableSortAnyOrder(sorted, [](const Elem& a, const Elem& b) {
        if (std::fabs(a.y - b.y) > LINE_Y_TOLERANCE) return a.y < b.y;
        return a.x < b.x;
    });
    std::vector<Elem> out;
    std::vector<int64_t> lengths;  // characters of each output label
    for (Elem& cur : sorted) {
        int64_t curLength = ax::characterCount(cur.label);
        if (!out.empty()) {
            Elem& last = out.back();
            bool join = std::fabs(last.y - cur.y) <= LINE_Y_TOLERANCE &&
                        std::fabs(last.h - cur.h) <= LINE_H_TOLERANCE && last.tag == cur.tag &&
                        cur.x >= last.x && cur.x - (last.x + last.w) <= LINE_X_GAP &&
                        lengths.back() + curLength <= LINE_MAX_CHARS;
            if (join) {
                static constexpr std::string_view CLOSERS[] = {".", ",", ";", ":", "!",
                                                               "?", ")", "]", "}"};
                std::string first = ax::firstCharacters(cur.label, 1);
                bool closer = false;
                for (std::string_view c : CLOSERS) closer = closer || first == c;
                std::string label = last.label + (closer ? "" : " ") + cur.label;
                double right = std::max(last.x + last.w, cur.x + cur.w);
                double h = std::max(last.h, cur.h);
                Elem merged = textElem(std::move(label), last.tag, last.x, last.y, right - last.x,
                                       h, last, 0);
                last = std::move(merged);
                lengths.back() = ax::characterCount(last.label);
                continue;
            }
        }
        lengths.push_back(curLength);
        out.push_back(std::move(cur));
    }
    return out;
}

}  // namespace trel::dump
