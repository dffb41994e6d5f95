#pragma once
// The sim-backed event store, contacts store and system settings: one exchange per call. The
// asynchronous calls make their exchange on a global queue and deliver from there.

#include <memory>

#include "platform/contact_store.h"
#include "platform/event_store.h"
#include "platform/sim/transport.h"
#include "platform/system_settings.h"

namespace trel::platform::sim {

std::unique_ptr<EventStore> makeSimEventStore(std::shared_ptr<Transport> transport);
std::unique_ptr<ContactStore> makeSimContactStore(std::shared_ptr<Transport> transport);
std::unique_ptr<SystemSettings> makeSimSystemSettings(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
