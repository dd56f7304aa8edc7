// Device profiles: one Vendor record per kind of e-reader (how it is
// recognised, what it reads, where books go, what is never touched, where it
// keeps its reading state), the built-in table compiled into the program
// ("profiles.json", parsed once on first use) and its parser.
//
//   const ProfileTable& table = device_profiles_builtin();
//   for (const VendorRef& v : table.vendors) if (v->id == "kobo") ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarno::devices {

enum class ProfileTransport { drive, mtp };
enum class ReadingSource { kobo_db, kindle_sdr, pocketbook_db, koreader_sdr };

struct Vendor {
  std::string id;  // matched byte for byte
  std::string name;
  bool auto_detect = false;  // "auto"
  bool tested = false;
  std::vector<std::string> formats;  // preferred first
  std::string folder;                // below the top level; empty = the top level
  std::uint64_t max_path = 0;        // characters below the top level
  std::vector<std::string> tested_usb_vendors;
  std::vector<std::vector<std::string>> markers;
  std::vector<std::string> mtp_manufacturers;
  ProfileTransport transport = ProfileTransport::drive;
  bool pick_formats = false;
  bool readback = false;
  std::vector<std::string> usb_vendors;
  std::vector<std::string> protected_names;  // "protected"
  std::vector<std::string> converts;
  std::optional<std::string> pattern;
  std::map<std::string, std::string> models;     // serial prefix -> model
  std::map<std::string, std::string> model_ids;  // model number -> model
  std::optional<ReadingSource> reading;
  // In memory only: the add-on that contributed the profile; none for built-ins.
  std::optional<std::string> addon_owner;
};

// Profiles are shared by handle and never changed once built.
using VendorRef = std::shared_ptr<const Vendor>;

struct Hint {
  std::string marker;  // a folder at a drive's top level
  std::string vendor;  // profile id to suggest
  std::vector<std::string> formats;
};

struct ProfileTable {
  std::uint32_t version = 0;
  std::vector<VendorRef> vendors;  // table order
  std::vector<Hint> hints;
};

// Parses a profile table. Errors: "devices.profiles" naming the key or the
// value at fault (a key given twice, a required key missing, a wrong type, an
// unknown transport or reading source, text after the object).
[[nodiscard]] base::Result<ProfileTable> device_profile_table_parse(std::string_view text);

// Reads one profile object (also used for add-on profiles, whose owner the
// caller sets). Errors as above.
[[nodiscard]] base::Result<Vendor> device_vendor_parse(std::string_view text);

// The built-in table, parsed on first use (thread-safe) and never changed.
// Ends the program when the compiled-in text does not parse (tests keep it true).
[[nodiscard]] const ProfileTable& device_profiles_builtin();

// The compiled-in text.
[[nodiscard]] std::string_view device_profiles_builtin_text();

// The built-in profile `id`; ends the program with "profiles.json has `<id>`"
// when the table lacks it (only `other` and `android` are asked for).
[[nodiscard]] VendorRef device_profile_builtin_required(std::string_view id);

// Checks the places a profile from outside the program (an add-on) names:
// folder and pattern stay below the reader's root, protected names and
// markers are single names. Errors: "devices.profile_path" naming the value.
[[nodiscard]] base::Result<void> device_vendor_check_paths(const Vendor& vendor);

}  // namespace tarno::devices
