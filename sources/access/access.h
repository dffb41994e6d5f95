#pragma once
// The permission state of every source at once ("access"), and asking the user for the
// permission of one source ("request"), whose reply is the access reply computed afterwards. A
// missing permission is a status word, never a failure. Main thread.

#include <cstdint>

#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr int64_t ACCESS_SOURCE_MAX = 20;
inline constexpr const char* ACCESS_SOURCES_DETAIL =
    "source must be calendar, events, contacts, notes, messages, mail, music, spotify, maps or "
    "obsidian";

// The scripted apps, the Messages database, maps and vaults.
Reply w3AccessReply();
// Every status key and "ok"; probes, never asks.
Reply lsAccessReply();
Reply lsAccess(const Args& args);
Reply lsRequest(const Args& args);
// Asks for contacts access and waits for the answer, at most LS_REQUEST_WAIT_SECONDS.
void lsRequestContacts();

}  // namespace trel::sources
