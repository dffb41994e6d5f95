#include "desk/server/desk_server.h"

namespace trel::desk {

using nlohmann::json;

void DeskServer::restore(const json& id, const json&) {
    reply(id, {{"ok", false}, {"reason", "not-built"}});
}

void DeskServer::order(const json& id, const json&) {
    reply(id, {{"ok", false}, {"reason", "not-built"}});
}

void DeskServer::bringHere(const json& id, const json&) {
    reply(id, {{"ok", false}, {"reason", "not-built"}});
}

void DeskServer::sendBack(const json& id, const json&) {
    reply(id, {{"ok", false}, {"reason", "not-built"}});
}

void DeskServer::handBack(const json& id, const json&) {
    reply(id, {{"ok", false}, {"reason", "not-built"}});
}

}  // namespace trel::desk
