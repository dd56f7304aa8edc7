#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devices/profile.h"
#include "devices/profile_set.h"

namespace tarno::devices {
namespace {

TEST(ProfileTable, BuiltInTableHoldsTheShippedProfilesInOrder) {
  const ProfileTable& t = device_profiles_builtin();
  EXPECT_EQ(t.version, 1u);
  std::vector<std::string> ids;
  for (const VendorRef& v : t.vendors) ids.push_back(v->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"kobo", "kindle", "pocketbook", "tolino", "android", "boox", "bigme",
                                           "meebook", "other"}));
  ASSERT_EQ(t.hints.size(), 1u);
  EXPECT_EQ(t.hints[0].marker, ".crosspoint");
  EXPECT_EQ(t.hints[0].vendor, "other");
  EXPECT_EQ(t.hints[0].formats, (std::vector<std::string>{"epub", "txt"}));
  for (const VendorRef& v : t.vendors) {
    SCOPED_TRACE(v->id);
    EXPECT_EQ(v->max_path, v->id == "kobo" ? 180u : 240u);
    EXPECT_FALSE(v->readback);
    EXPECT_FALSE(v->pattern);
    EXPECT_FALSE(v->addon_owner);
    EXPECT_TRUE(v->reading);
    EXPECT_TRUE(device_vendor_check_paths(*v));
  }
}

TEST(ProfileTable, LookupsFindEachFamilysValues) {
  struct Case {
    std::string id;
    std::string name;
    bool auto_detect;
    bool tested;
    ProfileTransport transport;
    std::string first_format;
    std::string folder;
    ReadingSource reading;
    std::size_t protected_count;
  };
  const std::vector<Case> cases = {
      {"kobo", "Kobo", true, true, ProfileTransport::drive, "kepub", "TarnoBooks", ReadingSource::kobo_db, 4},
      {"kindle", "Kindle", true, false, ProfileTransport::drive, "azw3", "documents", ReadingSource::kindle_sdr, 3},
      {"pocketbook", "PocketBook", false, false, ProfileTransport::drive, "epub", "Books", ReadingSource::pocketbook_db,
       3},
      {"tolino", "Tolino", false, false, ProfileTransport::drive, "epub", "Books", ReadingSource::koreader_sdr, 3},
      {"android", "Android", false, false, ProfileTransport::mtp, "epub", "Books", ReadingSource::koreader_sdr, 12},
      {"boox", "BOOX", false, false, ProfileTransport::mtp, "epub", "Books", ReadingSource::koreader_sdr, 20},
      {"bigme", "Bigme", false, false, ProfileTransport::mtp, "epub", "Books", ReadingSource::koreader_sdr, 13},
      {"meebook", "Meebook", false, false, ProfileTransport::mtp, "epub", "Books", ReadingSource::koreader_sdr, 12},
      {"other", "", false, true, ProfileTransport::drive, "epub", "", ReadingSource::koreader_sdr, 4},
  };
  ProfileSetRef set = device_profiles_current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto found = device_profile_find(*set, c.id);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->fallback);
    const Vendor& v = *found->vendor;
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.auto_detect, c.auto_detect);
    EXPECT_EQ(v.tested, c.tested);
    EXPECT_EQ(v.transport, c.transport);
    EXPECT_EQ(v.formats.front(), c.first_format);
    EXPECT_EQ(v.folder, c.folder);
    EXPECT_EQ(v.reading, c.reading);
    EXPECT_EQ(v.protected_names.size(), c.protected_count);
  }
  const Vendor& kobo = *device_profile_find(*set, "kobo")->vendor;
  EXPECT_EQ(kobo.model_ids.size(), 29u);
  EXPECT_EQ(kobo.models.size(), 23u);
  EXPECT_EQ(kobo.model_ids.at("381"), "Kobo Aura ONE");
  EXPECT_EQ(kobo.models.at("N418"), "Kobo Libra 2");
  EXPECT_EQ(kobo.usb_vendors, (std::vector<std::string>{"2237"}));
  EXPECT_EQ(device_profile_find(*set, "boox")->vendor->mtp_manufacturers, (std::vector<std::string>{"ONYX"}));
  EXPECT_EQ(device_profile_find(*set, "android")->vendor->tested_usb_vendors, (std::vector<std::string>{"04e8"}));
  EXPECT_EQ(device_profile_find(*set, "kindle")->vendor->markers,
            (std::vector<std::vector<std::string>>{{"documents", "system"}}));
  EXPECT_FALSE(device_profile_find(*set, "Kobo"));  // ids match exactly
  auto fallback = device_profile_find(*set, "someaddon/reader");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->fallback);
  EXPECT_EQ(fallback->vendor->id, "other");
}

std::string vendor_text(std::string_view members) {
  return fmt::format(
      R"({{"version": 1, "vendors": [{{"id": "x", "name": "X", "auto": false, "tested": true, "formats": ["epub"], "folder": "", "max_path": 240{}}}]}})",
      members);
}

TEST(ProfileTable, ParserRejectsWhatTheTableMustNotHold) {
  struct Case {
    std::string name;
    std::string text;
    std::string error_part;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"plain", vendor_text(""), ""},
      {"unknown keys skipped", vendor_text(R"(, "comment": {"any": [1]}, "models_comment": "x")"), ""},
      {"reading null", vendor_text(R"(, "reading": null)"), ""},
      {"folder missing",
       R"({"version": 1, "vendors": [{"id": "x", "name": "X", "auto": false, "tested": true, "formats": [], "max_path": 1}]})",
       "\"folder\" missing"},
      {"key repeated", vendor_text(R"(, "formats": ["pdf"])"), "\"formats\" given twice"},
      {"unknown key repeated", vendor_text(R"(, "comment": "a", "comment": "b")"), "\"comment\" given twice"},
      {"max_path negative",
       R"({"version": 1, "vendors": [{"id": "x", "name": "X", "auto": false, "tested": true, "formats": [], "folder": "", "max_path": -1}]})",
       "max_path"},
      {"max_path fraction",
       R"({"version": 1, "vendors": [{"id": "x", "name": "X", "auto": false, "tested": true, "formats": [], "folder": "", "max_path": 240.5}]})",
       "max_path"},
      {"transport unknown", vendor_text(R"(, "transport": "usb")"), "transport"},
      {"reading unknown", vendor_text(R"(, "reading": "sony")"), "reading"},
      {"version missing", R"({"vendors": []})", "\"version\" missing"},
      {"text after", vendor_text("") + "x", "not a JSON document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = device_profile_table_parse(c.text);
    if (c.error_part.empty()) {
      ASSERT_TRUE(t) << t.error().message;
      EXPECT_TRUE(t->hints.empty());
      EXPECT_EQ(t->vendors[0]->transport, ProfileTransport::drive);
      EXPECT_FALSE(t->vendors[0]->reading);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().code, "devices.profiles");
      EXPECT_NE(t.error().message.find(c.error_part), std::string::npos) << t.error().message;
    }
  }
}

Vendor addon_profile(std::string id, std::optional<std::string> owner) {
  Vendor v;
  v.id = std::move(id);
  v.addon_owner = std::move(owner);
  v.folder = "Books";
  return v;
}

TEST(ProfileSet, AddOnProfilesFollowTheBuiltInOnesAndAreReplacedWhole) {
  const std::size_t builtin = device_profiles_builtin().vendors.size();
  ProfileSetRef before = device_profiles_current();
  EXPECT_EQ(before->vendors.size(), builtin);

  device_profiles_install(
      {addon_profile("a/one", "a"), addon_profile("kobo", "a"), addon_profile("stray", std::nullopt)});
  ProfileSetRef with_a = device_profiles_current();
  ASSERT_EQ(with_a->vendors.size(), builtin + 2);
  EXPECT_EQ(with_a->vendors[builtin]->id, "a/one");
  EXPECT_FALSE(device_profile_find(*with_a, "kobo")->vendor->addon_owner);  // the built-in one comes first
  EXPECT_EQ(with_a->hints.size(), 1u);

  device_profiles_install({addon_profile("b/two", "b")});
  ProfileSetRef with_b = device_profiles_current();
  ASSERT_EQ(with_b->vendors.size(), builtin + 1);
  EXPECT_EQ(with_b->vendors.back()->id, "b/two");
  EXPECT_EQ(with_a->vendors.size(), builtin + 2);  // an old snapshot never changes
  EXPECT_EQ(before->vendors.size(), builtin);
  EXPECT_EQ(with_b->vendors[0].get(), before->vendors[0].get());  // profiles are shared, not copied

  device_profiles_install({});
  EXPECT_EQ(device_profiles_current()->vendors.size(), builtin);
}

TEST(ProfileSet, AddOnProfilesWithUnsafePlacesAreLeftOut) {
  struct Case {
    std::string name;
    void (*spoil)(Vendor&);
  };
  const std::vector<Case> cases = {
      {"absolute folder", [](Vendor& v) { v.folder = "/home"; }},
      {"folder climbing out", [](Vendor& v) { v.folder = "Books/../../x"; }},
      {"pattern climbing out", [](Vendor& v) { v.pattern = "../{title}"; }},
      {"protected name with a separator", [](Vendor& v) { v.protected_names = {"a/b"}; }},
      {"marker that is a path",
       [](Vendor& v) {
         v.markers = {{"..", "x"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vendor v = addon_profile("a/x", "a");
    c.spoil(v);
    DeviceProfileSet set = device_profiles_swap_addon({v, addon_profile("a/ok", "a")});
    EXPECT_EQ(set.vendors.back()->id, "a/ok");
    EXPECT_EQ(set.vendors.size(), device_profiles_builtin().vendors.size() + 1);
  }
}

}  // namespace
}  // namespace tarno::devices
