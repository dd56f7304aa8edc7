// The active-set slot.
//
// Invariants:
//   1. The slot, once made, always holds a complete set; a set is never
//      changed after it is built.
//   2. The lock is held only to copy or exchange the handle, never while a set
//      is built, so no reader waits on parsing.
#include "devices/profile_set.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace tarno::devices {
namespace {

struct Slot {
  std::shared_mutex lock;
  ProfileSetRef set;
};

Slot& slot() {
  static Slot s{{}, std::make_shared<const DeviceProfileSet>(device_profiles_builtin_clone())};
  return s;
}

}  // namespace

DeviceProfileSet device_profiles_builtin_clone() {
  const ProfileTable& table = device_profiles_builtin();
  return DeviceProfileSet{table.vendors, table.hints, table.version};
}

DeviceProfileSet device_profiles_swap_addon(std::vector<Vendor> addon_profiles) {
  DeviceProfileSet set = device_profiles_builtin_clone();
  for (Vendor& v : addon_profiles) {
    if (!v.addon_owner) continue;  // only add-on profiles are taken from the list
    if (auto checked = device_vendor_check_paths(v); !checked) {
      std::fprintf(stderr, "devices: add-on profile left out: %s\n", checked.error().message.c_str());
      continue;
    }
    set.vendors.push_back(std::make_shared<const Vendor>(std::move(v)));
  }
  return set;
}

ProfileSetRef device_profiles_current() {
  Slot& s = slot();
  std::shared_lock lock(s.lock);
  return s.set;
}

void device_profiles_install(std::vector<Vendor> addon_profiles) {
  ProfileSetRef next = std::make_shared<const DeviceProfileSet>(device_profiles_swap_addon(std::move(addon_profiles)));
  Slot& s = slot();
  ProfileSetRef previous;
  {
    std::unique_lock lock(s.lock);
    previous = std::exchange(s.set, std::move(next));
  }
  // `previous` is released here, outside the lock.
}

std::optional<FoundProfile> device_profile_find(const DeviceProfileSet& set, std::string_view id) {
  for (const VendorRef& v : set.vendors)
    if (v->id == id) return FoundProfile{v, false};
  if (id.find('/') != std::string_view::npos) return FoundProfile{device_profile_builtin_required("other"), true};
  return std::nullopt;
}

}  // namespace tarno::devices
