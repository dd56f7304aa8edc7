// The library features' managed states: the open library (LibraryState), the
// adopt, import and inbox jobs, and the exclusive job gate that keeps
// whole-library jobs apart. Empty at start: no library, no jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/job.h"

namespace tarno::app::library {

struct LibraryState {
  std::mutex mutex;
  // Taken when the state is made; elapsed times are measured from them.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string language = "en";
};

struct AdoptState {
  std::mutex mutex;
  ipc::JobControl job;
};

struct ImportState {
  std::mutex mutex;  // no import job at start
};

struct InboxState {
  std::mutex mutex;  // empty at start
};

// The gate record: which kind of whole-library job holds it, how many, and
// the two shut-down marks set at exit.
struct ExclusiveGateRecord {
  static constexpr std::uint8_t kNoJob = 255;
  std::mutex mutex;
  std::uint8_t kind = kNoJob;
  std::uint32_t count = 0;
  bool closing = false;   // no more opening/switching the library or starting exclusive jobs
  bool stopping = false;
};

struct ExclusiveJobGate {
  std::shared_ptr<ExclusiveGateRecord> gate = std::make_shared<ExclusiveGateRecord>();
};

}  // namespace tarno::app::library
