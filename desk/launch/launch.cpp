#include "desk/server/desk_server.h"

namespace trel::desk {

using nlohmann::json;

void DeskServer::launch(const json& id, const json&) {
    reply(id, {{"ok", false}, {"reason", "not-built"}});
}

void DeskServer::adopt(const json& id, const json&) {
    reply(id, {{"ok", false}, {"reason", "not-built"}});
}

}  // namespace trel::desk
