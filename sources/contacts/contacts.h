#pragma once
// The contacts op of `localsource`: people found by address, number or name. Answers with one
// reply (sources/frame/local_source.h); reads only, never asks for access. Main thread.

#include "platform/contact_store.h"
#include "sources/frame/local_source.h"

namespace trel::sources {

// Which predicate a query uses: an at sign anywhere makes it an address; 5 or more numeric
// characters with nothing but " +-()." among them a phone number; anything else a name.
platform::ContactPredicate lsContactPredicate(const std::string& query);

Reply lsSearchContacts(const Args& args);

}  // namespace trel::sources
