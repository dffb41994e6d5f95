#pragma once
// Spotlight's metadata queries (NSMetadataQuery), answered by the simulated Mac. A query is made
// from a parsed query string, given its scopes and sort, started, and read once stopped; its
// finished-gathering notification is posted on the main run loop, so it is seen only while the
// main thread runs that loop. Nothing throws; a Mac that cannot be asked parses nothing. Main
// thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/observer_token.h"

namespace trel::platform {

// One attribute value of a metadata item, of the kinds the platform hands out.
struct MDValue {
    enum class Kind { None, Text, Number, Date, Other };
    Kind kind = Kind::None;
    std::string text;
    double number = 0;  // a number, or a date in seconds since the Unix epoch
};

// One result of a query: a metadata item, or (isItem false) something that is not one.
struct MDResult {
    bool isItem = true;
    std::map<std::string, MDValue> attributes;
    // valueForAttribute:; Kind::None when the item has none.
    MDValue value(const std::string& name) const {
        auto it = attributes.find(name);
        return it == attributes.end() ? MDValue{} : it->second;
    }
};

// predicateFromMetadataQueryString:'s product; opaque to callers.
struct MDPredicate {
    std::string queryString;
};

class MetadataQuery {
  public:
    virtual ~MetadataQuery() = default;
    // Folders as file URLs, the paths taken as given.
    virtual void setSearchScopes(const std::vector<std::string>& paths) = 0;
    // One sort descriptor on an attribute.
    virtual void setSortDescriptor(const std::string& attribute, bool ascending) = 0;
    virtual void setNotificationBatchingInterval(double seconds) = 0;
    // NSMetadataQueryDidFinishGatheringNotification of this query, observed while the token is
    // held; the handler runs on the posting thread, the main thread.
    virtual std::shared_ptr<ObserverToken> observeFinishGathering(
        std::function<void()> handler) = 0;
    // startQuery; false when the platform refuses.
    virtual bool start() = 0;
    virtual void disableUpdates() = 0;
    // stopQuery: no notification is posted afterwards; what was gathered stays readable.
    virtual void stop() = 0;
    virtual int64_t resultCount() = 0;
    virtual MDResult resultAt(int64_t index) = 0;
};

class FileSearch {
  public:
    virtual ~FileSearch() = default;
    // predicateFromMetadataQueryString:; nothing when the text cannot be read.
    virtual std::optional<MDPredicate> predicate(const std::string& queryString) = 0;
    virtual std::unique_ptr<MetadataQuery> makeQuery(const MDPredicate& predicate) = 0;
};

}  // namespace trel::platform
