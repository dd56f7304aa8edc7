// The export features' managed states: the export job and the notes sync.
#pragma once

#include <mutex>

#include "app/ipc/job.h"

namespace tarno::app::export_ {

struct ExportJobState {
  std::mutex mutex;
  ipc::JobControl job;
};

struct NotesSyncRuntime {
  std::mutex mutex;  // no notes sync running at start
};

}  // namespace tarno::app::export_
