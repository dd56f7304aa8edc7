// The profile table reader and the built-in table.
//
// Invariants:
//   1. The built-in table is parsed exactly once and never changed after.
//   2. No partial table is ever used: a failed parse of the compiled-in text
//      ends the program.
#include "devices/profile.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "devices/json_io.h"
#include "devices/path_check.h"

namespace tarno::devices {
namespace {

tl::unexpected<base::Error> profile_error(const base::Error& e) {
  return tl::unexpected(base::Error{"devices.profiles", e.message});
}

template <class T>
base::Result<void> put(T& dst, base::Result<T>&& r) {
  if (!r) return tl::unexpected(r.error());
  dst = std::move(*r);
  return {};
}

base::Result<std::map<std::string, std::string>> read_string_map(Json v, std::string_view name) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS)
    return base::fail("devices.json", fmt::format("{}: expected an object of strings", name));
  std::map<std::string, std::string> out;
  for (auto field : object) {
    auto s = read_string(field.value, name);
    if (!s) return tl::unexpected(s.error());
    if (!out.emplace(std::string(field.key), std::move(*s)).second)
      return base::fail("devices.json", fmt::format("{}: key \"{}\" given twice", name, field.key));
  }
  return out;
}

base::Result<std::vector<std::vector<std::string>>> read_marker_sets(Json v) {
  simdjson::dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS)
    return base::fail("devices.json", "markers: expected an array of arrays of names");
  std::vector<std::vector<std::string>> out;
  for (Json set : array) {
    auto names = read_strings(set, "markers");
    if (!names) return tl::unexpected(names.error());
    out.push_back(std::move(*names));
  }
  return out;
}

template <class E, std::size_t N>
base::Result<E> read_word(Json v, std::string_view name, const std::array<std::string_view, N>& words) {
  auto s = read_string(v, name);
  if (!s) return tl::unexpected(s.error());
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == *s) return static_cast<E>(i);
  return base::fail("devices.json", fmt::format("{}: \"{}\" is not one of the known values", name, *s));
}

constexpr std::array<std::string_view, 2> kTransports = {"drive", "mtp"};
constexpr std::array<std::string_view, 4> kReadingSources = {"kobo_db", "kindle_sdr", "pocketbook_db", "koreader_sdr"};

constexpr std::array<std::string_view, 20> kVendorNames = {"id",        "name",
                                                           "auto",      "tested",
                                                           "formats",   "folder",
                                                           "max_path",  "tested_usb_vendors",
                                                           "markers",   "mtp_manufacturers",
                                                           "transport", "pick_formats",
                                                           "readback",  "usb_vendors",
                                                           "protected", "converts",
                                                           "pattern",   "models",
                                                           "model_ids", "reading"};

base::Result<Vendor> read_vendor(Json value) {
  Vendor v;
  MemberReader m("vendor", kVendorNames);
  ExtraMembers unknown;  // skipped, but a key given twice is still an error
  auto r = m.read(value, 0x7F, &unknown, [&](int i, Json x) -> base::Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(v.id, read_string(x, n));
      case 1:
        return put(v.name, read_string(x, n));
      case 2:
        return put(v.auto_detect, read_bool(x, n));
      case 3:
        return put(v.tested, read_bool(x, n));
      case 4:
        return put(v.formats, read_strings(x, n));
      case 5:
        return put(v.folder, read_string(x, n));
      case 6:
        return put(v.max_path, read_u64(x, n));
      case 7:
        return put(v.tested_usb_vendors, read_strings(x, n));
      case 8:
        return put(v.markers, read_marker_sets(x));
      case 9:
        return put(v.mtp_manufacturers, read_strings(x, n));
      case 10:
        return put(v.transport, read_word<ProfileTransport>(x, n, kTransports));
      case 11:
        return put(v.pick_formats, read_bool(x, n));
      case 12:
        return put(v.readback, read_bool(x, n));
      case 13:
        return put(v.usb_vendors, read_strings(x, n));
      case 14:
        return put(v.protected_names, read_strings(x, n));
      case 15:
        return put(v.converts, read_strings(x, n));
      case 16: {
        if (is_null(x)) return {};
        std::string s;
        if (auto p = put(s, read_string(x, n)); !p) return p;
        v.pattern = std::move(s);
        return {};
      }
      case 17:
        return put(v.models, read_string_map(x, n));
      case 18:
        return put(v.model_ids, read_string_map(x, n));
      default: {
        if (is_null(x)) return {};
        ReadingSource source{};
        if (auto p = put(source, read_word<ReadingSource>(x, n, kReadingSources)); !p) return p;
        v.reading = source;
        return {};
      }
    }
  });
  if (!r) return tl::unexpected(r.error());
  return v;
}

constexpr std::array<std::string_view, 3> kHintNames = {"marker", "vendor", "formats"};

base::Result<Hint> read_hint(Json value) {
  Hint h;
  MemberReader m("hint", kHintNames);
  ExtraMembers unknown;
  auto r = m.read(value, 0x7, &unknown, [&](int i, Json x) -> base::Result<void> {
    if (i == 0) return put(h.marker, read_string(x, m.name(i)));
    if (i == 1) return put(h.vendor, read_string(x, m.name(i)));
    return put(h.formats, read_strings(x, m.name(i)));
  });
  if (!r) return tl::unexpected(r.error());
  return h;
}

template <class T, class F>
base::Result<std::vector<T>> read_all(Json v, std::string_view name, F&& read_one) {
  simdjson::dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS)
    return base::fail("devices.json", fmt::format("{}: expected an array", name));
  std::vector<T> out;
  std::size_t index = 0;
  for (Json e : array) {
    auto one = read_one(e);
    if (!one) return base::fail("devices.json", fmt::format("{}[{}]: {}", name, index, one.error().message));
    out.push_back(std::move(*one));
    ++index;
  }
  return out;
}

constexpr std::array<std::string_view, 3> kTableNames = {"version", "vendors", "hints"};

}  // namespace

base::Result<ProfileTable> device_profile_table_parse(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = json_parse_strict(parser, text);
  if (!root) return profile_error(root.error());
  ProfileTable table;
  std::vector<Vendor> vendors;
  MemberReader m("profile table", kTableNames);
  ExtraMembers unknown;
  auto r = m.read(*root, 0x3, &unknown, [&](int i, Json x) -> base::Result<void> {
    if (i == 0) return put(table.version, read_u32(x, m.name(i)));
    if (i == 1) return put(vendors, read_all<Vendor>(x, "vendors", read_vendor));
    return put(table.hints, read_all<Hint>(x, "hints", read_hint));
  });
  if (!r) return profile_error(r.error());
  table.vendors.reserve(vendors.size());
  for (Vendor& v : vendors) table.vendors.push_back(std::make_shared<const Vendor>(std::move(v)));
  return table;
}

base::Result<Vendor> device_vendor_parse(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = json_parse_strict(parser, text);
  if (!root) return profile_error(root.error());
  auto v = read_vendor(*root);
  if (!v) return profile_error(v.error());
  return v;
}

const ProfileTable& device_profiles_builtin() {
  // A function-local static is the one-time initialiser: concurrent first
  // callers wait until the table is complete.
  static const ProfileTable table = [] {
    auto parsed = device_profile_table_parse(device_profiles_builtin_text());
    if (!parsed) {
      std::fprintf(stderr, "internal error: profiles.json is checked by tests: %s\n", parsed.error().message.c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

VendorRef device_profile_builtin_required(std::string_view id) {
  for (const VendorRef& v : device_profiles_builtin().vendors)
    if (v->id == id) return v;
  std::fprintf(stderr, "internal error: profiles.json has `%.*s`\n", static_cast<int>(id.size()), id.data());
  std::abort();
}

base::Result<void> device_vendor_check_paths(const Vendor& vendor) {
  auto refuse = [&](std::string_view what, std::string_view value) {
    return base::fail("devices.profile_path",
                      fmt::format("profile {}: {} \"{}\" leaves its place on the reader", vendor.id, what, value));
  };
  if (!relative_path_ok(vendor.folder)) return refuse("folder", vendor.folder);
  if (vendor.pattern && !pattern_ok(*vendor.pattern)) return refuse("pattern", *vendor.pattern);
  for (const std::string& name : vendor.protected_names)
    if (!name_ok(name)) return refuse("protected name", name);
  for (const auto& set : vendor.markers)
    for (const std::string& name : set)
      if (!name_ok(name)) return refuse("marker", name);
  return {};
}

}  // namespace tarno::devices
