#pragma once
// Lookup helpers over constant tables: sets are arrays of texts (ask them with `contains`), maps
// are arrays of pairs (ask them with `lookup`; maps with integer keys are kept sorted and searched
// by halves). Constant tables are constexpr arrays so that start-up builds nothing.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace trel::cli {

template <class K, class V, size_t N>
using ConstMap = std::array<std::pair<K, V>, N>;

// Whether a constant set (any array) holds the value. Linear: the sets are small.
template <class Set, class T>
constexpr bool contains(const Set& set, const T& value) {
    for (const auto& entry : set) {
        if (entry == value) return true;
    }
    return false;
}
template <class K, class V, size_t N>
constexpr bool sortedByKey(const ConstMap<K, V, N>& map) {
    for (size_t i = 1; i < N; ++i) {
        if (!(map[i - 1].first < map[i].first)) return false;
    }
    return true;
}

// The value of a key in a constant map, or nothing. Integer keys are searched by halves (those
// maps are sorted, which a static_assert below each one checks); text keys linearly.
template <class K, class V, size_t N, class Key>
constexpr std::optional<V> lookup(const ConstMap<K, V, N>& map, const Key& key) {
    if constexpr (std::is_integral_v<K>) {
        auto it =
            std::lower_bound(map.begin(), map.end(), key,
                             [](const std::pair<K, V>& e, const Key& k) { return e.first < k; });
        if (it != map.end() && it->first == key) return it->second;
    } else {
        for (const auto& entry : map) {
            if (entry.first == key) return entry.second;
        }
    }
    return std::nullopt;
}

// A constant list of names as the platform's array of texts, built once on first use (thread-safe).
template <const auto& List>
const std::vector<std::string>& platformArray() {
    static const std::vector<std::string> array(List.begin(), List.end());
    return array;
}

}  // namespace trel::cli
