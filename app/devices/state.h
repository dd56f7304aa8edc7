// The device features' managed states: the known devices (loaded by the
// set-up hook) and the control of the send worker.
#pragma once

#include <mutex>

namespace tarno::app::devices {

struct DevicesState {
  std::mutex mutex;  // no devices known at start
};

struct SendControl {
  std::mutex mutex;  // no send job to stop at start
};

}  // namespace tarno::app::devices
