// Small helpers of the device list: the add-on behind a profile contributed
// by an add-on (and why it may be unavailable), the books waiting for a reader
// from one library, and the formats the program can make for a reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "devices/profile_set.h"
#include "devices/records.h"

namespace tarno::devices {

// What the device feature knows of one add-on.
struct AddonEntry {
  std::optional<std::string> state;          // why it cannot serve, or none
  std::map<std::string, std::string> names;  // language code -> display name
};
using AddonDataMap = std::map<std::string, AddonEntry, std::less<>>;

struct DeviceProfileOrigin {
  std::string addon;
  std::string name;
  std::map<std::string, std::string> names;
  std::string profile;
  std::optional<std::string> problem;  // "removed", "dropped" or the add-on's state
};

// None for a built-in id (no "/"); otherwise the add-on before the first "/",
// its English name (else its id) and, when `set` lacks the profile itself,
// the problem.
[[nodiscard]] std::optional<DeviceProfileOrigin> device_profile_origin(const DeviceProfileSet& set,
                                                                       std::string_view profile_id,
                                                                       const AddonDataMap& addons);

// Entries of the device's waiting list from `library` whose book is not in
// `left_out`; 0 without a device or a library.
[[nodiscard]] std::uint32_t device_waiting_count(const Device* device, const std::optional<std::string>& library,
                                                 const std::unordered_set<std::int64_t>& left_out);

// The names of `walk`, in its order, that are also in `consult` and that the
// converter makes ("kepub", "epub", "azw3").
[[nodiscard]] std::vector<std::string> device_convertible_formats(const std::vector<std::string>& walk,
                                                                  const std::vector<std::string>& consult);

}  // namespace tarno::devices
