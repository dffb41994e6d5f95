#pragma once
// A real-looking menu bar for the menu tests, served in-process: an Apple menu, the application
// menu (Services submenu, Quit with cmd+q), File (shortcuts, a submenu, separators, a disabled
// item), Edit (duplicate titles, a checked item, shortcuts by glyph, virtual key and function-key
// character) and Develop with the JavaScript-permission item. Menus are in the tree whether open
// or not, as on the Mac: menu-bar item > AXMenu > items, an item with a submenu > AXMenu > items.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace trel::act::testing {

inline constexpr int32_t MENU_APP_PID = 300;
inline constexpr int32_t MENU_OTHER_PID = 301;

// One menu item; `extra` is merged into its attributes.
inline nlohmann::json menuItem(const std::string& id, const std::string& title,
                               const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json attrs = {{"AXTitle", title}, {"AXEnabled", true}};
    attrs.update(extra);
    return {{"id", id}, {"role", "AXMenuItem"}, {"attrs", attrs}, {"actions", {"AXPress"}}};
}

inline nlohmann::json separator(const std::string& id) {
    return {{"id", id}, {"role", "AXMenuItem"}, {"attrs", {{"AXTitle", ""}, {"AXEnabled", false}}}};
}

// An item (or menu-bar entry, with `role`) that opens a menu of `items`.
inline nlohmann::json withMenu(nlohmann::json owner, const nlohmann::json& items) {
    owner["children"] = nlohmann::json::array({{{"id", owner["id"].get<std::string>() + "Menu"},
                                                {"role", "AXMenu"},
                                                {"children", items}}});
    return owner;
}

inline nlohmann::json barEntry(const std::string& id, const std::string& title,
                               const nlohmann::json& items) {
    return withMenu({{"id", id},
                     {"role", "AXMenuBarItem"},
                     {"attrs", {{"AXTitle", title}, {"AXEnabled", true}}},
                     {"actions", {"AXPress", "AXCancel"}}},
                    items);
}

// Items whose presses do something: a dialog after 100 ms, a sheet at once, the application to
// the front, a press that times out in the target (-25204), one the target refuses.
inline nlohmann::json windowMenuItems() {
    using nlohmann::json;
    json prefs = menuItem("prefs", "Settings…", {{"AXMenuItemCmdChar", ","}});
    prefs["actions"] = {{"AXPress", json::array({{{"after", 100},
                                                  {"add",
                                                   {{"id", "prefsDialog"},
                                                    {"role", "AXWindow"},
                                                    {"subrole", "AXDialog"},
                                                    {"frame", {200, 200, 400, 300}}}},
                                                  {"to", "editor"}}})}};
    json print = menuItem("print", "Print…", {{"AXMenuItemCmdChar", "P"}});
    print["actions"] = {
        {"AXPress",
         json::array({{{"add", {{"id", "printSheet"}, {"role", "AXSheet"}}}, {"to", "win"}}})}};
    json front = menuItem("bringFront", "Bring All to Front");
    front["actions"] = {{"AXPress", json::array({{{"after", 60}, {"front", MENU_APP_PID}}})}};
    json hang = menuItem("hang", "Reload All");
    hang["fail"] = {{"AXPress", -25204}};
    json refuse = menuItem("refuse", "Merge All Windows");
    refuse["fail"] = {{"AXPress", -25200}};
    return json::array({prefs, print, front, hang, refuse});
}

inline nlohmann::json menuBarEntries() {
    using nlohmann::json;
    return json::array({
        barEntry("appleMenu", "Apple", json::array({menuItem("about", "About This Mac")})),
        barEntry("appMenu", "Editor",
                 json::array({menuItem("aboutEditor", "About Editor"), separator("sepA"),
                              withMenu(menuItem("services", "Services"),
                                       json::array({menuItem("svcNote", "New Note")})),
                              separator("sepB"),
                              menuItem("quit", "Quit Editor", {{"AXMenuItemCmdChar", "Q"}})})),
        barEntry("fileMenu", "File",
                 json::array({
                     menuItem("new", "New", {{"AXMenuItemCmdChar", "N"}}),
                     menuItem("open", "Open…", {{"AXMenuItemCmdChar", "O"}}),
                     withMenu(menuItem("recent", "Open Recent"),
                              json::array({menuItem("recentA", "a.txt"),
                                           menuItem("recentClear", "Clear Menu")})),
                     separator("sepF"),
                     menuItem("save", "Save", {{"AXMenuItemCmdChar", "S"}}),
                     menuItem("saveDots", "Save…"),
                     menuItem("saveLower", "save"),
                     menuItem("saveAs", "Save  As…",
                              {{"AXMenuItemCmdChar", "S"}, {"AXMenuItemCmdModifiers", 1}}),
                     menuItem("export", "Export…", {{"AXEnabled", false}}),
                     menuItem("ellipsisOnly", "…"),
                 })),
        barEntry("editMenu", "Edit",
                 json::array({
                     menuItem("copy1", "Copy", {{"AXMenuItemCmdChar", "C"}}),
                     menuItem("copy2", "Copy"),
                     menuItem("ruler", "Show Ruler", {{"AXMenuItemMarkChar", "\u2713"}}),
                     menuItem("delete", "Delete",
                              {{"AXMenuItemCmdChar", ""}, {"AXMenuItemCmdGlyph", 23}}),
                     menuItem("stop", "Stop",
                              {{"AXMenuItemCmdChar", ""}, {"AXMenuItemCmdVirtualKey", 53}}),
                     menuItem("help1", "Help Topic", {{"AXMenuItemCmdChar", "\uF704"}}),
                     menuItem("fnA", "Emoji",
                              {{"AXMenuItemCmdChar", "a"}, {"AXMenuItemCmdModifiers", 24}}),
                 })),
        barEntry("developMenu", "Develop",
                 json::array({menuItem("jsItem", "Allow JavaScript from Apple Events")})),
        barEntry("windowMenu", "Window", windowMenuItems()),
    });
}

// The editor (pid 300) with that menu bar, and another application in front.
inline nlohmann::json menuWorld(const nlohmann::json& entries = menuBarEntries()) {
    using nlohmann::json;
    return {
        {"front", MENU_OTHER_PID},
        {"apps",
         json::array(
             {{{"pid", MENU_APP_PID},
               {"id", "editor"},
               {"bundleId", "com.example.Editor"},
               {"name", "Editor"},
               {"attrs", {{"AXMenuBar", {{"element", "bar"}}}}},
               {"children",
                json::array({{{"id", "bar"}, {"role", "AXMenuBar"}, {"children", entries}},
                             {{"id", "win"},
                              {"role", "AXWindow"},
                              {"subrole", "AXStandardWindow"},
                              {"frame", {0, 30, 800, 600}}}})}},
              {{"pid", MENU_OTHER_PID}, {"bundleId", "com.example.Other"}, {"name", "Other"}}})}};
}

}  // namespace trel::act::testing
