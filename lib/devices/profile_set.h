// The active profile set: the built-in profiles, then those of enabled
// add-ons. One process-wide slot holds it; readers copy a handle to an
// immutable set (a snapshot), the add-on layer replaces the set whole.
//
//   ProfileSetRef set = device_profiles_current();
//   if (auto found = device_profile_find(*set, "kobo")) use(found->vendor);
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "devices/profile.h"

namespace tarno::devices {

struct DeviceProfileSet {
  std::vector<VendorRef> vendors;  // built-in in table order, then add-on ones
  std::vector<Hint> hints;         // the built-in table's
  std::uint32_t version = 0;
};

using ProfileSetRef = std::shared_ptr<const DeviceProfileSet>;

// A new set of the built-in profiles alone (profiles shared, hints copied).
[[nodiscard]] DeviceProfileSet device_profiles_builtin_clone();

// The set for these add-on profiles, without touching the slot. A profile
// without `addon_owner`, or whose folder, pattern, protected names or markers
// fail the path checks, is left out (and named on standard error).
[[nodiscard]] DeviceProfileSet device_profiles_swap_addon(std::vector<Vendor> addon_profiles);

// A snapshot of the active set; never fails. The snapshot never changes.
[[nodiscard]] ProfileSetRef device_profiles_current();

// Builds the set for `addon_profiles` outside the lock and makes it active.
void device_profiles_install(std::vector<Vendor> addon_profiles);

struct FoundProfile {
  VendorRef vendor;
  bool fallback = false;  // the built-in `other` standing in for an add-on id
};

// The first profile of `set` with this exact id; else, for an id holding "/"
// (an add-on's), the built-in `other` marked as a fallback; else none.
[[nodiscard]] std::optional<FoundProfile> device_profile_find(const DeviceProfileSet& set, std::string_view id);

}  // namespace tarno::devices
