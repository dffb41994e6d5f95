#include "backends/accessibility/browser_primer.h"

#include <string>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::backends {
namespace {

constexpr std::string_view SWITCH = "AXEnhancedUserInterface";

bool readsTrue(const platform::AXElement& element, std::string_view attribute) {
    return ax::boolOf(ax::copyAttr(element, attribute)).value_or(false);
}

// Sets the switch and judges it: a set without error, or a read-back of true.
bool setAndConfirm(const platform::AXElement& element, std::string_view attribute) {
    const platform::AXError e =
        platform::ax().setAttributeValue(element, attribute, platform::AXValue::boolean(true));
    return e == platform::AXError::Success || readsTrue(element, attribute);
}

}  // namespace

BrowserA11yPrimer::BrowserA11yPrimer()
    : record_(std::make_shared<Record>()), pending_(std::make_shared<std::atomic<int>>(0)) {}

BrowserA11yPrimer& BrowserA11yPrimer::shared() {
    static BrowserA11yPrimer* primer = new BrowserA11yPrimer();  // lives for the process
    return *primer;
}

bool BrowserA11yPrimer::isGeckoBrowser(const platform::RunningApplication& app) {
    if (!app.bundleIdentifier) return false;
    const std::string b = ax::lowercased(*app.bundleIdentifier);
    return b.starts_with("org.mozilla.") || b.find("firefox") != std::string::npos ||
           b.find("mozilla") != std::string::npos;
}

bool BrowserA11yPrimer::primeIfNeeded(const platform::RunningApplication& app,
                                      const std::optional<platform::AXElement>& appEl, bool async) {
    const int32_t pid = app.pid;
    {
        std::lock_guard<std::mutex> guard(record_->lock);
        if (record_->primed.contains(pid) || record_->nonTarget.count(pid)) return false;
        if (async && !record_->inFlight.insert(pid).second) return false;
    }
    if (!isGeckoBrowser(app)) {
        std::lock_guard<std::mutex> guard(record_->lock);
        record_->inFlight.erase(pid);
        if (record_->nonTarget.size() >= maxTracked) record_->nonTarget.clear();
        record_->nonTarget.insert(pid);
        return false;
    }
    const platform::AXElement element = appEl.value_or(platform::AXElement::application(pid));
    if (!async) return runJob(record_, pid, element);
    ++*pending_;
    std::weak_ptr<Record> weak = record_;
    platform::globalQueue(platform::QoS::Utility).async([weak, pid, element, pending = pending_] {
        (void)runJob(weak, pid, element);
        --*pending;
    });
    return true;
}

bool BrowserA11yPrimer::runJob(const std::weak_ptr<Record>& weak, int32_t pid,
                               const platform::AXElement& element) {
    auto settle = [&weak, pid](bool primed) {
        if (auto record = weak.lock()) {
            std::lock_guard<std::mutex> guard(record->lock);
            if (primed) record->primed.markPrimed(pid);
            record->inFlight.erase(pid);
        }
    };
    ax::ScopedMessagingTimeout bounded(element, BROWSER_PRIME_TIMEOUT_S);
    if (readsTrue(element, SWITCH)) {
        settle(true);
        return false;
    }
    const bool on = setAndConfirm(element, SWITCH);
    settle(on);
    return on;
}

bool BrowserA11yPrimer::primeNow(const platform::RunningApplication& app,
                                 const platform::AXElement& appEl) {
    const std::optional<std::string> attr = dump::browserLazyA11yAttribute(app.bundleIdentifier);
    if (!attr) return false;
    const bool gecko = isGeckoBrowser(app);
    ax::ScopedMessagingTimeout bounded(appEl, BROWSER_PRIME_TIMEOUT_S);
    if (readsTrue(appEl, *attr)) {
        if (gecko) markPrimed(app.pid);
        return false;
    }
    if (!setAndConfirm(appEl, *attr)) return false;
    if (gecko) markPrimed(app.pid);
    return true;
}

void BrowserA11yPrimer::markPrimed(int32_t pid) {
    std::lock_guard<std::mutex> guard(record_->lock);
    record_->primed.markPrimed(pid);
}

bool BrowserA11yPrimer::isPrimed(int32_t pid) const {
    std::lock_guard<std::mutex> guard(record_->lock);
    return record_->primed.contains(pid);
}
bool BrowserA11yPrimer::isInFlight(int32_t pid) const {
    std::lock_guard<std::mutex> guard(record_->lock);
    return record_->inFlight.count(pid) != 0;
}
bool BrowserA11yPrimer::isNonTarget(int32_t pid) const {
    std::lock_guard<std::mutex> guard(record_->lock);
    return record_->nonTarget.count(pid) != 0;
}
size_t BrowserA11yPrimer::nonTargetCount() const {
    std::lock_guard<std::mutex> guard(record_->lock);
    return record_->nonTarget.size();
}
int BrowserA11yPrimer::pendingAsync() const {
    return pending_->load();
}

}  // namespace trel::backends
