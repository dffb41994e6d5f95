#include "platform/process_activity.h"

namespace trel::platform {
namespace {

class LocalActivity final : public ActivityToken {
  public:
    LocalActivity(uint64_t options, std::string reason)
        : options_(options), reason_(std::move(reason)) {}
    uint64_t options() const override { return options_; }
    const std::string& reason() const override { return reason_; }

  private:
    uint64_t options_;
    std::string reason_;
};

}  // namespace

std::shared_ptr<ActivityToken> beginActivity(uint64_t options, std::string reason) {
    return std::make_shared<LocalActivity>(options, std::move(reason));
}

}  // namespace trel::platform
