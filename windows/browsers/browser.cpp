#include "windows/browsers/browser.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "ax/ax_health.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "dump/priming/priming.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/browsers/browser_tables.h"
#include "windows/list/window_rows.h"

namespace trel::windows {

using platform::AXElement;
using platform::RunningApplication;

namespace {

// ---- Characters ---------------------------------------------------------------------------------

// Whether every user-perceived character of the text passes the test, given the character's first
// code point and its number of code points.
template <class Test>
bool allCharacters(std::string_view text, Test test) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    if (!iterator) {
        // Without the character iterator, code points stand for characters.
        for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
            if (!test(s.char32At(i), 1)) return false;
        }
        return true;
    }
    iterator->setText(s);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next()) {
        if (!test(s.char32At(start), s.countChar32(start, end - start))) return false;
    }
    return true;
}

bool isLetter(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}
bool isNumber(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool containsWhiteSpace(std::string_view text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        if (u_isUWhiteSpace(s.char32At(i))) return true;
    }
    return false;
}

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string_view firstPiece(std::string_view text, char separator) {
    std::vector<std::string_view> p = pieces(text, separator);
    return p.empty() ? std::string_view() : p.front();
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool hasWebScheme(std::string_view text) {
    const std::string lower = ax::lowercased(text);
    return startsWith(lower, "http://") || startsWith(lower, "https://");
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ---- Counted reads ------------------------------------------------------------------------------

std::optional<AXElement> windowAttribute(const AXElement& app, std::string_view attribute) {
    return ax::elementOf(ax::copyAttr(app, attribute));
}

// ---- Address search -----------------------------------------------------------------------------

constexpr std::array<std::string_view, 3> ADDRESS_FIELD_ROLES{"AXTextField", "AXComboBox",
                                                              "AXSearchField"};
constexpr std::array<std::string_view, 3> ADDRESS_HINT_ATTRIBUTES{"AXIdentifier", "AXDescription",
                                                                  "AXRoleDescription"};
constexpr std::array<std::string_view, 4> ADDRESS_HINT_WORDS{"address", "url", "location",
                                                             "search"};

struct AddressSearch {
    std::optional<std::string> best;
    double bestY = std::numeric_limits<double>::max();
    bool bestHinted = false;
    int64_t visited = 0;

    bool exhausted() const { return visited >= URL_SEARCH_MAX_VISITS || ax::axTreeUnhealthy(); }

    void visit(const AXElement& element, int64_t depth) {
        if (exhausted() || depth > URL_SEARCH_MAX_DEPTH) return;
        ++visited;
        const std::string role = ax::axRole(element);
        if (role == "AXWebArea") return;
        if (cli::contains(ADDRESS_FIELD_ROLES, role)) consider(element);
        for (const AXElement& child : ax::axChildren(element)) {
            if (exhausted()) break;
            visit(child, depth + 1);
        }
    }

    void consider(const AXElement& field) {
        // A secure or secret-named field's text is never read, even when it looks like an address.
        if (ax::axValueHidden(field)) return;
        std::optional<std::string> value = ax::axString(field, "AXValue");
        if (!value) return;
        bool hinted = false;
        for (std::string_view attribute : ADDRESS_HINT_ATTRIBUTES) {
            std::optional<std::string> hint = ax::axString(field, attribute);
            if (!hint) continue;
            const std::string lower = ax::lowercased(*hint);
            for (std::string_view word : ADDRESS_HINT_WORDS)
                hinted = hinted || contains(lower, word);
        }
        if (!hasWebScheme(*value) && !hinted && !contains(*value, "/")) return;
        std::optional<std::string> url = normalizedURL(*value);
        if (!url) return;
        const double y = ax::axPoint(field, "AXPosition").value_or(platform::AXPoint{}).y;
        const bool better = !best || (hinted && !bestHinted) || (hinted == bestHinted && bestY > y);
        if (!better) return;
        best = std::move(url);
        bestY = y;
        bestHinted = hinted;
    }
};

// ---- Tab search ---------------------------------------------------------------------------------

std::vector<Tab> tabStrip(const AXElement& group) {
    std::vector<Tab> tabs;
    for (const AXElement& child : ax::axChildren(group)) {
        const std::string role = ax::rawStringOf(ax::copyAttr(child, "AXRole")).value_or("");
        if (!cli::contains(windows::TAB_ROLES, role)) continue;
        Tab tab;
        std::optional<std::string> title = ax::axString(child, "AXTitle");
        if (!title) title = ax::axString(child, "AXDescription");
        tab.title = title.value_or("");
        // Tabs say "selected" as a Boolean value, a number (1), or through AXSelected.
        const platform::AXValue value = ax::copyAttr(child, "AXValue");
        tab.selected =
            ax::boolOf(value).value_or(false) || ax::axBool(child, "AXSelected").value_or(false);
        tabs.push_back(std::move(tab));
        if (static_cast<int64_t>(tabs.size()) >= windows::MAX_TABS_PER_WINDOW) break;
    }
    return tabs;
}

struct TabSearch {
    std::vector<Tab> result;
    int64_t visited = 0;

    bool done() const {
        return !result.empty() || visited >= TAB_SEARCH_MAX_VISITS || ax::axTreeUnhealthy();
    }

    void visit(const AXElement& element, int64_t depth) {
        if (done() || depth > TAB_SEARCH_MAX_DEPTH) return;
        ++visited;
        const std::string role = ax::axRole(element);
        if (role == "AXWebArea") return;
        if (role == "AXTabGroup") {
            std::vector<Tab> tabs = tabStrip(element);
            if (!tabs.empty()) {
                result = std::move(tabs);
                return;
            }
        }
        for (const AXElement& child : ax::axChildren(element)) {
            if (done()) break;
            visit(child, depth + 1);
        }
    }
};

nlohmann::json tabRows(const std::vector<Tab>& tabs) {
    nlohmann::json rows = nlohmann::json::array();
    for (size_t i = 0; i < tabs.size(); ++i) {
        rows.push_back({{"index", i}, {"title", tabs[i].title}, {"selected", tabs[i].selected}});
    }
    return rows;
}

// "x", "y" from AXPosition and "w", "h" from AXSize, as read; 0 where unreadable.
void addWindowFrame(const AXElement& window, nlohmann::json& row) {
    std::optional<platform::AXPoint> position = ax::axPoint(window, "AXPosition");
    std::optional<platform::AXSize> size = ax::axSize(window, "AXSize");
    row["x"] = position ? position->x : 0.0;
    row["y"] = position ? position->y : 0.0;
    row["w"] = size ? size->width : 0.0;
    row["h"] = size ? size->height : 0.0;
}

// ---- Browsers -----------------------------------------------------------------------------------

std::vector<RunningApplication> runningBrowsers() {
    std::vector<RunningApplication> browsers;
    for (RunningApplication& app : platform::workspace().runningApplications()) {
        if (app.activationPolicy == platform::ActivationPolicy::Regular &&
            dump::isBrowserApp(app)) {
            browsers.push_back(std::move(app));
        }
    }
    return browsers;
}

std::optional<pid_t> frontmostPid() {
    if (auto front = platform::workspace().frontmostApplication()) return front->pid;
    return std::nullopt;
}

std::string browserName(const RunningApplication& app) {
    return app.localizedName.value_or("Browser");
}

void resetErrorStreak() {
    ax::axErrorStreak.store(0, std::memory_order_relaxed);
}

}  // namespace

std::optional<std::string> normalizedURL(std::string_view input) {
    const std::string text = ax::trimmedWhitespace(input);
    if (text.empty() || containsWhiteSpace(text)) return std::nullopt;
    if (hasWebScheme(text)) return text;
    if (size_t colon = text.find(':'); colon != std::string::npos) {
        const std::string scheme = ax::lowercased(std::string_view(text).substr(0, colon));
        // A host before a port passes; a scheme word (about:, mailto:) does not.
        if (!contains(scheme, ".") && scheme != "localhost") return std::nullopt;
    }
    const std::string_view host = firstPiece(firstPiece(text, '/'), ':');
    if (ax::lowercased(host) != "localhost") {
        const std::vector<std::string_view> labels = pieces(host, '.');
        if (labels.size() < 2) return std::nullopt;
        auto digits = [](std::string_view label) {
            return allCharacters(label, [](UChar32 c, int32_t) { return isNumber(c); });
        };
        const bool numeric =
            labels.size() == 4 && std::all_of(labels.begin(), labels.end(), digits);
        const std::string_view last = labels.back();
        if (!numeric && (ax::characterCount(last) < 2 ||
                         !allCharacters(last, [](UChar32 c, int32_t) { return isLetter(c); }))) {
            return std::nullopt;
        }
        // "notes.md" names a file, not a host; "notes.md/page" is an address.
        if (!contains(text, "/") &&
            cli::contains(windows::FILE_EXTENSION_LABELS, ax::lowercased(last))) {
            return std::nullopt;
        }
        const bool hostCharacters = allCharacters(host, [](UChar32 c, int32_t count) {
            if (count == 1 && (c == '-' || c == '.')) return true;
            return isLetter(c) || isNumber(c);
        });
        if (!hostCharacters) return std::nullopt;
    }
    return "https://" + text;
}

std::vector<AXElement> axWindowsPrimingBrowser(const std::optional<RunningApplication>& app,
                                               const AXElement& appElement) {
    std::vector<AXElement> windows = ax::elementsOf(ax::copyAttr(appElement, "AXWindows"));
    if (!windows.empty() || !app || !dump::browserLazyA11yAttribute(app->bundleIdentifier)) {
        return windows;
    }
    (void)dump::enableBrowserA11yIfNeeded(*app, appElement);
    for (int64_t attempt = 0; attempt < BROWSER_PRIME_RETRIES; ++attempt) {
        platform::clock().sleepFor(BROWSER_PRIME_WAIT_S);
        windows = ax::elementsOf(ax::copyAttr(appElement, "AXWindows"));
        if (!windows.empty()) break;
    }
    // The reads before the browser built its tree say nothing about its health.
    if (!windows.empty()) resetErrorStreak();
    return windows;
}

std::optional<std::string> windowBrowserURL(const AXElement& window) {
    AddressSearch search;
    search.visit(window, 0);
    return search.best;
}

std::optional<std::string> frontWindowBrowserURL(const AXElement& appElement,
                                                 const std::optional<RunningApplication>& app) {
    std::optional<AXElement> window = windowAttribute(appElement, "AXFocusedWindow");
    if (!window) window = windowAttribute(appElement, "AXMainWindow");
    if (!window) {
        const std::vector<AXElement> windows = axWindowsPrimingBrowser(app, appElement);
        if (windows.empty()) return std::nullopt;
        window = windowAttribute(appElement, "AXFocusedWindow");
        if (!window) window = windowAttribute(appElement, "AXMainWindow");
        if (!window) window = windows.front();
    }
    return windowBrowserURL(*window);
}

std::vector<Tab> windowTabs(const AXElement& window) {
    TabSearch search;
    search.visit(window, 0);
    return std::move(search.result);
}

void runUrl() {
    std::optional<RunningApplication> front;
    if (processTrusted()) front = platform::workspace().frontmostApplication();
    if (!front) return cli::printJSON({{"ok", false}});
    std::optional<std::string> url =
        frontWindowBrowserURL(AXElement::application(front->pid), front);
    if (!url) return cli::printJSON({{"ok", false}});
    cli::printJSON({{"ok", true}, {"url", *url}});
}

void runBrowserUrls() {
    if (!processTrusted()) return cli::printJSON(nlohmann::json::array());
    const std::optional<pid_t> front = frontmostPid();
    nlohmann::json rows = nlohmann::json::array();
    for (const RunningApplication& app : runningBrowsers()) {
        if (static_cast<int64_t>(rows.size()) >= windows::MAX_BROWSERS) break;
        // One browser that stopped answering must not end the search in the next.
        resetErrorStreak();
        std::optional<std::string> url =
            frontWindowBrowserURL(AXElement::application(app.pid), app);
        if (!url) continue;
        rows.push_back({{"app", browserName(app)}, {"url", *url}, {"frontmost", front == app.pid}});
    }
    cli::printJSON(rows);
}

void runBrowserTabs() {
    if (!processTrusted()) return cli::printJSON(nlohmann::json::array());
    const std::optional<pid_t> front = frontmostPid();
    nlohmann::json rows = nlohmann::json::array();
    for (const RunningApplication& app : runningBrowsers()) {
        if (static_cast<int64_t>(rows.size()) >= windows::MAX_BROWSERS * 2) break;
        resetErrorStreak();
        const AXElement appElement = AXElement::application(app.pid);
        const std::vector<AXElement> windows = axWindowsPrimingBrowser(app, appElement);
        const size_t n = std::min<size_t>(windows.size(), windows::MAX_BROWSER_WINDOWS);
        for (size_t i = 0; i < n; ++i) {
            const std::string url = windowBrowserURL(windows[i]).value_or("");
            const std::vector<Tab> tabs = windowTabs(windows[i]);
            if (url.empty() && tabs.empty()) continue;
            nlohmann::json row = {{"app", browserName(app)},
                                  {"pid", app.pid},
                                  {"window", i},
                                  {"url", url},
                                  {"frontmost", front == app.pid},
                                  {"tabs", tabRows(tabs)}};
            addWindowFrame(windows[i], row);
            rows.push_back(std::move(row));
        }
    }
    cli::printJSON(rows);
}

void runAppTabs(int32_t pid) {
    if (!processTrusted()) return cli::printJSON(nlohmann::json::array());
    const std::vector<AXElement> windows =
        ax::elementsOf(ax::copyAttr(AXElement::application(pid), "AXWindows"));
    nlohmann::json rows = nlohmann::json::array();
    const size_t n = std::min<size_t>(windows.size(), windows::MAX_BROWSER_WINDOWS);
    for (size_t i = 0; i < n; ++i) {
        nlohmann::json row = {{"window", i},
                              {"title", ax::axString(windows[i], "AXTitle").value_or("")},
                              {"tabs", tabRows(windowTabs(windows[i]))}};
        addWindowFrame(windows[i], row);
        rows.push_back(std::move(row));
    }
    cli::printJSON(rows);
}

}  // namespace trel::windows
