#include <gtest/gtest.h>

#include "devices/views.h"

namespace tarno::devices {
namespace {

Vendor addon_vendor(std::string id, std::string owner) {
  Vendor v;
  v.id = std::move(id);
  v.addon_owner = std::move(owner);
  return v;
}

TEST(DeviceViews, ProfileOrigin) {
  DeviceProfileSet set = device_profiles_swap_addon({addon_vendor("acme/reader", "acme")});
  AddonDataMap addons;
  addons["acme"] = AddonEntry{std::nullopt, {{"en", "Acme Readers"}, {"de", "Acme Leser"}}};
  addons["ghost"] = AddonEntry{std::nullopt, {{"de", "Geist"}, {"fr", "Fantôme"}}};
  addons["broken"] = AddonEntry{std::string("disabled"), {}};
  addons[""] = AddonEntry{std::nullopt, {{"en", "Nameless"}}};

  EXPECT_FALSE(device_profile_origin(set, "kobo", addons));

  struct Case {
    std::string id;
    std::string addon;
    std::string name;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {"acme/reader", "acme", "Acme Readers", std::nullopt}, {"acme/gone", "acme", "Acme Readers", "dropped"},
      {"removed/x", "removed", "removed", "removed"},        {"ghost/x", "ghost", "ghost", "dropped"},
      {"broken/x", "broken", "broken", "disabled"},          {"/x", "", "Nameless", "dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto o = device_profile_origin(set, c.id, addons);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->addon, c.addon);
    EXPECT_EQ(o->name, c.name);
    EXPECT_EQ(o->profile, c.id);
    EXPECT_EQ(o->problem, c.problem);
  }
  EXPECT_EQ(device_profile_origin(set, "ghost/x", addons)->names.size(), 2u);
}

TEST(DeviceViews, WaitingCountOfOneLibrary) {
  Device d;
  d.waiting = {{"L1", 1, {}}, {"L1", 2, {}}, {"L2", 3, {}}, {"L1", 4, {}}};
  EXPECT_EQ(device_waiting_count(&d, std::string("L1"), {}), 3u);
  EXPECT_EQ(device_waiting_count(&d, std::string("L1"), {2, 3}), 2u);
  EXPECT_EQ(device_waiting_count(&d, std::string("L2"), {}), 1u);
  EXPECT_EQ(device_waiting_count(&d, std::nullopt, {}), 0u);
  EXPECT_EQ(device_waiting_count(nullptr, std::string("L1"), {}), 0u);
}

TEST(DeviceViews, ConvertibleFormats) {
  using V = std::vector<std::string>;
  EXPECT_EQ(device_convertible_formats({"pdf", "kepub", "epub"}, {"epub", "kepub"}), (V{"kepub", "epub"}));
  EXPECT_EQ(device_convertible_formats({"mobi", "azw3"}, {"azw3", "mobi"}), (V{"azw3"}));
  EXPECT_EQ(device_convertible_formats({"epub", "epub"}, {"epub"}), (V{"epub", "epub"}));
  EXPECT_EQ(device_convertible_formats({"EPUB"}, {"EPUB"}), V{});
}

}  // namespace
}  // namespace tarno::devices
