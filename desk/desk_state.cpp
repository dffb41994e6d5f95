#include "desk/desk_state.h"

namespace trel::desk {

std::vector<std::shared_ptr<platform::SignalSource>> deskSignalSources;
std::shared_ptr<platform::TimerSource> deskParentTimer;

}  // namespace trel::desk
