#include "devices/views.h"

#include <algorithm>
#include <array>

namespace tarno::devices {
namespace {

// The formats the conversion feature can make.
constexpr std::array<std::string_view, 3> kMadeFormats = {"kepub", "epub", "azw3"};

}  // namespace

std::optional<DeviceProfileOrigin> device_profile_origin(const DeviceProfileSet& set, std::string_view profile_id,
                                                         const AddonDataMap& addons) {
  std::size_t slash = profile_id.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  DeviceProfileOrigin origin;
  origin.addon = std::string(profile_id.substr(0, slash));
  origin.profile = std::string(profile_id);
  auto entry = addons.find(origin.addon);
  auto found = device_profile_find(set, profile_id);
  if (!found || found->fallback) {
    if (entry == addons.end())
      origin.problem = "removed";
    else
      origin.problem = entry->second.state.value_or("dropped");
  }
  origin.name = origin.addon;
  if (entry != addons.end()) {
    origin.names = entry->second.names;
    if (auto en = origin.names.find("en"); en != origin.names.end()) origin.name = en->second;
  }
  return origin;
}

std::uint32_t device_waiting_count(const Device* device, const std::optional<std::string>& library,
                                   const std::unordered_set<std::int64_t>& left_out) {
  if (!device || !library) return 0;
  std::uint64_t count = 0;
  for (const Waiting& w : device->waiting)
    if (w.library == *library && !left_out.contains(w.book)) ++count;
  return saturate_u32(count);
}

std::vector<std::string> device_convertible_formats(const std::vector<std::string>& walk,
                                                    const std::vector<std::string>& consult) {
  std::vector<std::string> out;
  for (const std::string& name : walk) {
    bool made = std::find(kMadeFormats.begin(), kMadeFormats.end(), name) != kMadeFormats.end();
    if (made && std::find(consult.begin(), consult.end(), name) != consult.end()) out.push_back(name);
  }
  return out;
}

}  // namespace tarno::devices
