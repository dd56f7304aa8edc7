// The book editing features' managed state: the embed-metadata job.
#pragma once

#include <mutex>

#include "app/ipc/job.h"

namespace tarno::app::books {

struct EmbedMetaState {
  std::mutex mutex;
  ipc::JobControl job;
};

}  // namespace tarno::app::books
