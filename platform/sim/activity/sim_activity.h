#pragma once
// The sim-backed workspace control, distributed notifications and event taps. Requests are one
// exchange each; observers and taps read the simulator's activity feed from a main-run-loop timer
// and deliver what it holds, in order, on the main run loop. Without a simulator nothing is
// delivered, activation and opening fail and no process exists.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/notifications.h"
#include "platform/runloop.h"
#include "platform/sim/transport.h"
#include "platform/workspace.h"

namespace trel::platform::sim {

std::unique_ptr<DistributedNotificationCenter> makeSimNotifications(
    std::shared_ptr<Transport> transport);

bool simActivate(Transport& transport, pid_t pid, uint32_t options);
// The completion runs on a global queue once the simulator answers.
// Opening with every option of an open configuration.
void simOpenConfigured(std::shared_ptr<Transport> transport, const std::string& bundlePath,
                       const Workspace::OpenConfiguration& configuration,
                       Workspace::OpenCompletion completion);
// Opening files with an application under a configuration.
void simOpenFiles(std::shared_ptr<Transport> transport, const std::vector<std::string>& paths,
                  const std::string& bundlePath, const Workspace::OpenConfiguration& configuration,
                  Workspace::OpenCompletion completion);
void simOpenApplication(std::shared_ptr<Transport> transport, const std::string& bundlePath,
                        bool activates, Workspace::OpenCompletion completion);
// `handler` gets the pid of each application that became active.
std::shared_ptr<ObserverToken> simObserveActivations(std::shared_ptr<Transport> transport,
                                                     std::function<void(pid_t pid)> handler);
ProcessProbe simProbeProcess(Transport& transport, pid_t pid);
// Reads the activity feed from the entry current now and hands each entry of `kind` to `deliver`,
// in order, on the main run loop, until the token is dropped. nullptr when no simulator answers.
std::shared_ptr<ObserverToken> simWatchFeed(std::shared_ptr<Transport> transport, std::string kind,
                                            std::function<void(const nlohmann::json&)> deliver);
// The same after entry `since`, delivered on `queue` (a thread's run loop) instead.
std::shared_ptr<ObserverToken> simWatchFeedOn(std::shared_ptr<Transport> transport,
                                              std::string kind,
                                              std::function<void(const nlohmann::json&)> deliver,
                                              std::shared_ptr<Queue> queue, uint64_t since);
// The feed's latest sequence number; nothing when no simulator answers.
std::optional<uint64_t> simFeedLast(Transport& transport);
std::shared_ptr<EventTap> simCreateListenOnlyTap(std::shared_ptr<Transport> transport,
                                                 uint64_t mask, EventTapCallback callback);

// The most integer fields taken from one tapped event; a feed entry with more is cut short.
inline constexpr size_t TAPPED_EVENT_FIELDS_MAX = 256;
// An input entry's "fields" ({"91": n, …}, decimal field numbers) as an event's fields: keys
// that are no 32-bit decimal number and values that are no integer are left out.
std::map<uint32_t, int64_t> decodeEventFields(const nlohmann::json& fields);

}  // namespace trel::platform::sim
