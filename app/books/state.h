// The book editing features' managed state: the embed-metadata job, its
// status (kept after the job until dismissed) and when its event was last sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/ipc/job.h"

namespace tarno::app::books {

struct EmbedMetaStatus {
  std::string phase = "running";  // "running", "done", "cancelled"
  std::uint32_t total = 0;
  std::uint32_t done = 0;
  std::uint32_t updated_files = 0;
  std::uint32_t updated_books = 0;
  std::uint32_t skipped_drm = 0;
  std::uint32_t skipped_unsupported = 0;
  std::uint32_t skipped_missing = 0;
  std::uint32_t skipped_too_large = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> ended_at;
};

// Invariant: job.cancel is present exactly while a job runs.
struct EmbedMetaState {
  std::mutex mutex;
  ipc::JobControl job;
  std::optional<EmbedMetaStatus> status;
  std::optional<std::chrono::steady_clock::time_point> last_emit;
};

}  // namespace tarno::app::books
