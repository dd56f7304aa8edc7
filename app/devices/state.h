// The device features' managed states: the known devices (loaded by the
// set-up hook from devices.json) and the control of the send worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "devices/store.h"

namespace tarno::app::devices {

struct DevicesState {
  std::mutex mutex;
  // None until start-up has loaded devices.json; saving does nothing before.
  std::optional<tarno::devices::DeviceStore> store;
  // The library the device views are built for, and the books they leave out
  // of the waiting counts.
  std::optional<std::string> views_library;
  std::unordered_set<std::int64_t> views_left_out;
};

struct SendControl {
  std::mutex mutex;  // no send job to stop at start
};

}  // namespace tarno::app::devices
