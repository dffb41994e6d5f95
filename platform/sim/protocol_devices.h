#pragma once
// The wire protocol of the simulated Mac's device domains: the output level, the I/O registry
// with its HID devices, and the system audio a capture stream carries. Same framing as
// protocol.h: one request object, one answer object.

#include <string_view>

namespace trel::platform::sim {

// Output level (sim/world/audio/): properties of 4 bytes per element: "object", "selector",
// "scope", "element"; has -> {"v":bool}; settable -> {"err","v":bool}; get -> {"err","v":bits};
// set: "bits" -> {"err"}.
inline constexpr std::string_view OP_AU_HAS = "au.has";
inline constexpr std::string_view OP_AU_SETTABLE = "au.settable";
inline constexpr std::string_view OP_AU_GET32 = "au.get32";
inline constexpr std::string_view OP_AU_SET32 = "au.set32";
// What captures (sim/world/media/): the size of a property's data -> {"err","v":bytes}; a list
// of object ids -> {"err","v":[id]}; a string -> {"err","v":text}. "has" and "get32" above
// answer the processes' and devices' flags too.
inline constexpr std::string_view OP_AU_SIZE = "au.size";
inline constexpr std::string_view OP_AU_IDS = "au.ids";
inline constexpr std::string_view OP_AU_STRING = "au.string";
// The cameras, addressed as audio properties: size, device ids, a UInt32.
inline constexpr std::string_view OP_CMIO_SIZE = "cmio.size";
inline constexpr std::string_view OP_CMIO_IDS = "cmio.ids";
inline constexpr std::string_view OP_CMIO_GET32 = "cmio.get32";
// Places (sim/world/places/): geocoding "text" -> {"placemarks":[{"latitude","longitude"} | {}],
// "error", "delayMs", "never"}; a local search "query", "region" ({"latitude","longitude",
// "latitudinalMeters","longitudinalMeters"} or null) -> {"items":[item] | null, "error",
// "delayMs", "never"}; opening a link "url" -> {"v":bool}.
inline constexpr std::string_view OP_GEO_GEOCODE = "geo.geocode";
inline constexpr std::string_view OP_GEO_SEARCH = "geo.search";
inline constexpr std::string_view OP_WS_OPEN_URL = "ws.openURL";
// The I/O registry and HID devices (sim/world/registry/): matching: "port", "class" ->
// {"err","services":[entry]}; a property: "entry", "key" -> {"v":value}, no "v" when missing;
// setting a signed 32-bit number: "entry", "key", "value" -> {"err"}; release: "entry" -> {};
// a HID device: "entry" -> {"device"}, none when creation fails; open: "device" -> {"err"}; the
// reports due since the last poll: "device" -> {"reports":[<base64>]}.
inline constexpr std::string_view OP_IO_MATCHING = "io.matching";
inline constexpr std::string_view OP_IO_PROPERTY = "io.prop";
inline constexpr std::string_view OP_IO_SET_INT32 = "io.setInt32";
inline constexpr std::string_view OP_IO_RELEASE = "io.release";
inline constexpr std::string_view OP_HID_CREATE = "hid.create";
inline constexpr std::string_view OP_HID_OPEN = "hid.open";
inline constexpr std::string_view OP_HID_REPORTS = "hid.reports";
// Control: input reports for the opened devices ("service": entry, all when absent; "reports":
// [{"xyz":[x,y,z] in g, "length"} or {"hex"}], "every": seconds between them).
inline constexpr std::string_view OP_WORLD_HID = "world.hid";

}  // namespace trel::platform::sim
