#include "platform/sim/file_search/sim_file_search.h"

#include <mutex>

#include "platform/runloop.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

json answerOf(Transport& transport, const json& request) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object()) return json::object();
    return std::move(*answer);
}

MDValue valueOf(const json& v) {
    MDValue out;
    if (!v.is_object()) return out;
    if (v.contains("text") && v["text"].is_string()) {
        out.kind = MDValue::Kind::Text;
        out.text = v["text"].get<std::string>();
    } else if (v.contains("number") && v["number"].is_number()) {
        out.kind = MDValue::Kind::Number;
        out.number = v["number"].get<double>();
    } else if (v.contains("date") && v["date"].is_number()) {
        out.kind = MDValue::Kind::Date;
        out.number = v["date"].get<double>();
    } else if (v.contains("other")) {
        out.kind = MDValue::Kind::Other;
    }
    return out;
}

// What the query and the gathering worker share: the worker may answer after the query is gone.
struct QueryState {
    std::mutex m;
    bool stopped = false;
    bool finished = false;
    std::vector<std::weak_ptr<std::function<void()>>> observers;
};

class Observer final : public ObserverToken {
  public:
    explicit Observer(std::shared_ptr<std::function<void()>> h) : handler(std::move(h)) {}
    std::shared_ptr<std::function<void()>> handler;
};

class SimMetadataQuery final : public MetadataQuery {
  public:
    SimMetadataQuery(std::shared_ptr<Transport> t, std::string query)
        : transport_(std::move(t)), query_(std::move(query)) {}

    ~SimMetadataQuery() override { stop(); }

    void setSearchScopes(const std::vector<std::string>& paths) override { scopes_ = paths; }
    void setSortDescriptor(const std::string& attribute, bool ascending) override {
        sort_ = attribute;
        ascending_ = ascending;
    }
    void setNotificationBatchingInterval(double seconds) override { batching_ = seconds; }

    std::shared_ptr<ObserverToken> observeFinishGathering(std::function<void()> handler) override {
        auto h = std::make_shared<std::function<void()>>(std::move(handler));
        std::lock_guard<std::mutex> lock(state_->m);
        state_->observers.push_back(h);
        return std::make_shared<Observer>(h);
    }

    bool start() override {
        json a = answerOf(*transport_, {{"op", OP_MD_START},
                                        {"query", query_},
                                        {"scopes", scopes_},
                                        {"sort", sort_},
                                        {"ascending", ascending_},
                                        {"batching", batching_}});
        if (!boolField(a, "v", false)) return false;
        started_ = true;
        auto transport = transport_;
        auto state = state_;
        const json request = {{"op", OP_MD_GATHER}, {"query", query_}};
        globalQueue(QoS::Default).async([transport, state, request] {
            auto answer = transport->exchange(request);
            if (!answer || !answer->is_object() || boolField(*answer, "never", false)) return;
            // Posted on the main thread, as the query posts its notifications.
            RunLoop::main().perform([state] {
                std::vector<std::shared_ptr<std::function<void()>>> handlers;
                {
                    std::lock_guard<std::mutex> lock(state->m);
                    if (state->stopped || state->finished) return;
                    state->finished = true;
                    for (auto& w : state->observers)
                        if (auto h = w.lock()) handlers.push_back(h);
                }
                for (auto& h : handlers) (*h)();
            });
        });
        return true;
    }

    void disableUpdates() override {}

    void stop() override {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->stopped) return;
        state_->stopped = true;
        finishedAtStop_ = state_->finished;
    }

    int64_t resultCount() override {
        load();
        return static_cast<int64_t>(results_.size());
    }

    MDResult resultAt(int64_t index) override {
        load();
        if (index < 0 || index >= static_cast<int64_t>(results_.size())) return {false, {}};
        return results_[static_cast<size_t>(index)];
    }

  private:
    // The results are read once: a stopped query's results no longer change.
    void load() {
        if (loaded_ || !started_) return;
        bool finished;
        {
            std::lock_guard<std::mutex> lock(state_->m);
            finished = state_->stopped ? finishedAtStop_ : state_->finished;
            if (!state_->stopped) return;  // a running query's results are read after stop
        }
        loaded_ = true;
        json a = answerOf(*transport_, {{"op", OP_MD_RESULTS},
                                        {"query", query_},
                                        {"sort", sort_},
                                        {"ascending", ascending_},
                                        {"finished", finished}});
        const json& v = field(a, "v");
        if (!v.is_array()) return;
        for (const auto& r : v) {
            MDResult out;
            if (!r.is_object()) {
                out.isItem = false;
                results_.push_back(std::move(out));
                continue;
            }
            const json& attrs = field(r, "attributes");
            if (attrs.is_object())
                for (const auto& [name, value] : attrs.items())
                    out.attributes[name] = valueOf(value);
            results_.push_back(std::move(out));
        }
    }

    std::shared_ptr<Transport> transport_;
    std::string query_;
    std::vector<std::string> scopes_;
    std::string sort_;
    bool ascending_ = true;
    double batching_ = 1;
    bool started_ = false;
    bool finishedAtStop_ = false;
    bool loaded_ = false;
    std::vector<MDResult> results_;
    std::shared_ptr<QueryState> state_ = std::make_shared<QueryState>();
};

class SimFileSearch final : public FileSearch {
  public:
    explicit SimFileSearch(std::shared_ptr<Transport> t) : transport_(std::move(t)) {}

    std::optional<MDPredicate> predicate(const std::string& queryString) override {
        json a = answerOf(*transport_, {{"op", OP_MD_PARSE}, {"query", queryString}});
        if (!boolField(a, "v", false)) return std::nullopt;
        return MDPredicate{queryString};
    }

    std::unique_ptr<MetadataQuery> makeQuery(const MDPredicate& predicate) override {
        return std::make_unique<SimMetadataQuery>(transport_, predicate.queryString);
    }

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<FileSearch> makeSimFileSearch(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimFileSearch>(std::move(transport));
}

}  // namespace trel::platform::sim
