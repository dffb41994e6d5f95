#pragma once
// Where request lines go on the main thread: to the server once it accepts them, before that into
// a short list that is answered, in arrival order, as soon as it does. Main thread only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace trel::desk {

class DeskLineCell {
  public:
    using Handler = std::function<void(std::string_view line, bool oversized)>;

    explicit DeskLineCell(size_t pendingMax) : pendingMax_(pendingMax) {}

    // Hands the line on, or keeps it while fewer than the limit wait; later ones are dropped.
    void accept(std::string line, bool oversized);
    // From now on lines go to `handler`; the waiting ones first.
    void open(Handler handler);

  private:
    struct Pending {
        std::string line;
        bool oversized;
    };
    size_t pendingMax_;
    Handler handler_;
    std::vector<Pending> pending_;
};

}  // namespace trel::desk
