#pragma once
// Where the code above finds the Mac. tools/ and tests install one implementation at start-up;
// subsystem code only calls the accessors. Installing is not thread-safe: do it before threads.

#include "platform/audio.h"
#include "platform/ax.h"
#include "platform/contact_store.h"
#include "platform/displays.h"
#include "platform/event_store.h"
#include "platform/events.h"
#include "platform/file_search.h"
#include "platform/input_sources.h"
#include "platform/locale.h"
#include "platform/notifications.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"
#include "platform/screen_capture.h"
#include "platform/scripting.h"
#include "platform/symbols.h"
#include "platform/sysctl.h"
#include "platform/system_settings.h"
#include "platform/text_recognizer.h"
#include "platform/virtual_display.h"
#include "platform/windowserver.h"
#include "platform/workspace.h"

namespace trel::platform {

struct Services {
    Accessibility* ax = nullptr;
    Symbols* symbols = nullptr;
    Permissions* permissions = nullptr;
    Workspace* workspace = nullptr;
    WindowServer* windowServer = nullptr;
    Displays* displays = nullptr;
    Sysctl* sysctl = nullptr;
    Events* events = nullptr;
    InputSources* inputSources = nullptr;
    DistributedNotificationCenter* notifications = nullptr;
    TextRecognizer* textRecognizer = nullptr;
    Pasteboard* pasteboard = nullptr;
    UserLocale* locale = nullptr;
    EventStore* eventStore = nullptr;
    ContactStore* contactStore = nullptr;
    SystemSettings* systemSettings = nullptr;
    Scripting* scripting = nullptr;
    VirtualDisplays* virtualDisplays = nullptr;
    ScreenCapture* screenCapture = nullptr;
    Audio* audio = nullptr;
    FileSearch* fileSearch = nullptr;
};

Services& services();
// Replaces the installed services; returns the previous ones (tests restore them).
Services install(const Services& s);

inline Accessibility& ax() {
    return *services().ax;
}
inline Symbols& symbols() {
    return *services().symbols;
}
inline Permissions& permissions() {
    return *services().permissions;
}
inline Workspace& workspace() {
    return *services().workspace;
}
inline WindowServer& windowServer() {
    return *services().windowServer;
}
inline Displays& displays() {
    return *services().displays;
}
inline Sysctl& sysctl() {
    return *services().sysctl;
}
inline Events& events() {
    return *services().events;
}
inline InputSources& inputSources() {
    return *services().inputSources;
}
inline DistributedNotificationCenter& distributedNotifications() {
    return *services().notifications;
}
inline TextRecognizer& textRecognizer() {
    return *services().textRecognizer;
}
inline Pasteboard& pasteboard() {
    return *services().pasteboard;
}
inline UserLocale& userLocale() {
    return *services().locale;
}
inline EventStore& eventStore() {
    return *services().eventStore;
}
inline ContactStore& contactStore() {
    return *services().contactStore;
}
inline SystemSettings& systemSettings() {
    return *services().systemSettings;
}
inline Scripting& scripting() {
    return *services().scripting;
}
inline VirtualDisplays& virtualDisplays() {
    return *services().virtualDisplays;
}
inline ScreenCapture& screenCapture() {
    return *services().screenCapture;
}
inline Audio& audio() {
    return *services().audio;
}
inline FileSearch& fileSearch() {
    return *services().fileSearch;
}

}  // namespace trel::platform
