#pragma once
// The permission words of the event and contacts stores, and the event-store access request.
// Main thread.

#include <string>

#include "platform/event_store.h"

namespace trel::sources {

// How long an access request may wait for the user.
inline constexpr double LS_REQUEST_WAIT_SECONDS = 60;

// "not-determined", "restricted", "granted" (full access), "write-only" or "denied".
std::string lsEventStatus(platform::EntityType type);
// "granted" (authorised or limited), "not-determined", "restricted" or "denied".
std::string lsContactsStatus();
// Asks for access to one entity type (the full-access calls from macOS 14) and waits for the
// answer, at most LS_REQUEST_WAIT_SECONDS; the caller reads the status again afterwards.
void lsRequestEvents(platform::EntityType type);

}  // namespace trel::sources
