// What a running import shares between its runner, its worker threads and
// the pause/resume/cancel commands: the run options, the job control block
// (a byte of control plus a halt flag behind one mutex and condition
// variable) and the sizes and hashes of the files the library holds.
//
//   JobControl control;
//   job_signal_set(control, JobSignal::pause);   // workers wait before their next item
//   job_signal_set(control, JobSignal::run);     // ... and go on
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace tarno::import {

// Values are the control byte's numbers.
enum class JobSignal : std::uint8_t { run = 0, pause = 1, cancel = 2 };

struct ImportRunOptions {
  unsigned worker_count = 2;  // intake threads per batch; at least 1 is used
  unsigned flush_batch = 16;  // results that force a recording
  std::chrono::nanoseconds flush_interval = std::chrono::milliseconds(250);
  std::optional<std::filesystem::path> cover_root;        // receives covers found during intake
  std::optional<std::filesystem::path> sidecar_folder;    // only its files may carry sidecars
  std::map<std::string, std::filesystem::path> path_map;  // item path -> local stand-in file
  bool durable_copies = true;
};

// The worker count an import uses on a machine with `processors` online
// processors: clamped to 2..4; 2 when the count is unknown (0).
[[nodiscard]] unsigned import_worker_count(unsigned processors);
// The options the import worker thread sets for a run.
[[nodiscard]] ImportRunOptions import_default_options();

// One per import state; lives as long as the application.
struct JobControl {
  std::mutex mutex;
  std::condition_variable changed;
  JobSignal control = JobSignal::run;
  bool halt = false;
};

// Sets `control` and wakes every waiting thread.
void job_signal_set(JobControl& block, JobSignal signal);
// Sets or clears `halt` and wakes every waiting thread.
void job_control_set(JobControl& block, bool halt);
// Waits while paused and not halted; true only when running and not halted.
[[nodiscard]] bool job_control_wait(JobControl& block);
// The current signal, read under the mutex.
[[nodiscard]] JobSignal job_signal_get(JobControl& block);

// Test hook: job_control_wait calls it first, outside the block's mutex, so a
// test can hold workers before they take their next item. Set or clear it
// only while no import runs; an empty function removes it.
void job_control_wait_hook_for_tests(std::function<void()> hook);

// The library's stored file sizes and SHA-256 texts.
struct LibraryFileHashes {
  std::unordered_set<std::int64_t> sizes;
  std::unordered_set<std::string> hashes;
};

// The run's LibraryFileHashes, shared with the workers. Lock order: KnownFiles,
// then the runner's counts.
struct KnownFiles {
  std::mutex mutex;
  LibraryFileHashes files;

  [[nodiscard]] bool has_size(std::int64_t size);
  [[nodiscard]] bool has_hash(const std::string& sha256);
  void add_size(std::int64_t size);
  void add_hash(const std::string& sha256);
};

}  // namespace tarno::import
