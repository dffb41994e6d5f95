#pragma once
// One window of labelled and unlabelled elements, for the reader and node tests.

namespace trel::testing {

inline constexpr const char* READERS_WORLD = R"({
  "apps": [{
    "pid": 4100, "bundleId": "com.example.editor", "name": "Editor", "front": true,
    "children": [
      {"id": "win", "role": "AXWindow", "frame": [0, 0, 800, 600], "windowNumber": 71,
       "attrs": {"AXTitle": "Doc"},
       "children": [
         {"id": "blank", "role": "AXButton", "frame": [10, 10, 50, 20],
          "attrs": {"AXTitle": "   ", "AXDescription": "Close"}, "actions": ["AXPress"]},
         {"id": "save", "role": "AXButton", "subrole": "AXDefaultButton",
          "attrs": {"AXTitle": "  Save\n", "AXEnabled": false, "AXIdentifier": "save-button"},
          "actions": ["AXPress", "AXShowMenu"]},
         {"id": "num", "role": "AXSlider", "attrs": {"AXValue": 3, "AXHelp": "Volume"}},
         {"id": "long", "role": "AXStaticText", "attrs": {"AXValue": "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"}},
         {"id": "empty", "role": "AXGroup", "attrs": {"AXValue": null}},
         {"id": "prose", "role": "AXStaticText",
          "attrs": {"AXValue": "  one\n two\t\tthree  ", "AXTitle": "t"}},
         {"id": "helpOnly", "role": "AXGroup",
          "attrs": {"AXHelp": "help text", "AXPlaceholderValue": "placeholder"}},
         {"id": "labelled", "role": "AXTextField",
          "attrs": {"AXTitleUIElement": {"element": "caption"}, "AXSelected": true,
                    "AXExpanded": 0, "AXSelectedTextRange": {"range": [0, 0]}},
          "settable": ["AXSelectedTextRange", "AXValue", "AXExpanded"],
          "params": {"AXStringForRange": "x"}},
         {"id": "caption", "role": "AXStaticText", "attrs": {"AXValue": "Name"}},
         {"id": "oddKinds", "role": "AXGroup",
          "attrs": {"AXTitle": {"point": [1, 2]}, "AXPosition": {"size": [3, 4]},
                    "AXEnabled": "yes", "AXSelected": "no"}},
         {"id": "timesOut", "role": "AXButton", "fail": {"AXTitle": -25204}},
         {"id": "unsupported", "role": "AXButton", "fail": {"AXTitle": -25205}},
         {"id": "short", "role": "AXButton", "attrs": {"AXTitle": "Short"}, "multiExtra": -1},
         {"id": "extra", "role": "AXButton", "attrs": {"AXTitle": "Extra"}, "multiExtra": 1},
         {"id": "batchRefused", "role": "AXButton", "attrs": {"AXTitle": "Refused"},
          "failCalls": {"copyMultipleAttributeValues": -25205}},
         {"id": "batchTimesOut", "role": "AXButton",
          "failCalls": {"copyMultipleAttributeValues": -25204}}
       ]},
      {"id": "untitled", "role": "AXWindow", "frame": [900, 0, 100, 100], "windowNumber": 0},
      {"id": "refusing", "role": "AXWindow", "frame": [900, 200, 100, 100], "windowNumber": 73,
       "failCalls": {"_AXUIElementGetWindow": -25200}},
      {"id": "third", "role": "AXWindow", "frame": [900, 400, 100, 100], "windowNumber": 74}
    ]
  }],
  "symbols": {"default": ["_AXUIElementGetWindow"]}
})";

}  // namespace trel::testing
