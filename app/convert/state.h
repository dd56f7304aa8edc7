// The conversion features' managed states: the conversion queue and the
// comic optimiser job.
#pragma once

#include <mutex>

#include "app/ipc/job.h"

namespace tarno::app::convert {

struct ConvertState {
  std::mutex mutex;  // empty queue at start
};

struct ComicOptimizeJobState {
  std::mutex mutex;
  ipc::JobControl job;
};

}  // namespace tarno::app::convert
