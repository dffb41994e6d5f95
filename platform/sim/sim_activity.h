#pragma once
// The sim-backed workspace control, distributed notifications and event taps. Requests are one
// exchange each; observers and taps read the simulator's activity feed from a main-run-loop timer
// and deliver what it holds, in order, on the main run loop. Without a simulator nothing is
// delivered, activation and opening fail and no process exists.

#include <sys/types.h>

#include <functional>
#include <memory>

#include "platform/events.h"
#include "platform/notifications.h"
#include "platform/sim/transport.h"
#include "platform/workspace.h"

namespace trel::platform::sim {

std::unique_ptr<DistributedNotificationCenter> makeSimNotifications(
    std::shared_ptr<Transport> transport);

bool simActivate(Transport& transport, pid_t pid, uint32_t options);
// The completion runs on a global queue once the simulator answers.
void simOpenApplication(std::shared_ptr<Transport> transport, const std::string& bundlePath,
                        bool activates, Workspace::OpenCompletion completion);
// `handler` gets the pid of each application that became active.
std::shared_ptr<ObserverToken> simObserveActivations(std::shared_ptr<Transport> transport,
                                                     std::function<void(pid_t pid)> handler);
ProcessProbe simProbeProcess(Transport& transport, pid_t pid);
std::shared_ptr<EventTap> simCreateListenOnlyTap(std::shared_ptr<Transport> transport,
                                                 uint64_t mask, EventTapCallback callback);

}  // namespace trel::platform::sim
