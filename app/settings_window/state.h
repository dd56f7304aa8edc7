// The settings window's managed state: the library move job.
#pragma once

#include <mutex>

#include "app/ipc/job.h"

namespace tarno::app::settings_window {

struct MoveState {
  std::mutex mutex;
  ipc::JobControl job;
};

}  // namespace tarno::app::settings_window
