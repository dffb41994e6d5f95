#pragma once
// A registration for notifications: it lasts as long as a reference to its token is held.

namespace trel::platform {

class ObserverToken {
  public:
    virtual ~ObserverToken() = default;
};

}  // namespace trel::platform
