// Invariants:
//   1. `control` and `halt` change only under the block's mutex, and every
//      change is followed by a broadcast, so no waiting worker misses it.
//   2. KnownFiles only grows during a run.
#include "import/import_control.h"

#include <unistd.h>

namespace tarno::import {
namespace {

std::function<void()> g_wait_hook;

}  // namespace

unsigned import_worker_count(unsigned processors) {
  if (processors == 0) return 2;
  return processors < 2 ? 2 : processors > 4 ? 4 : processors;
}

ImportRunOptions import_default_options() {
  ImportRunOptions options;
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  options.worker_count = import_worker_count(online > 0 ? static_cast<unsigned>(online) : 0);
  return options;
}

void job_signal_set(JobControl& block, JobSignal signal) {
  {
    std::lock_guard lock(block.mutex);
    block.control = signal;
  }
  block.changed.notify_all();
}

void job_control_set(JobControl& block, bool halt) {
  {
    std::lock_guard lock(block.mutex);
    block.halt = halt;
  }
  block.changed.notify_all();
}

bool job_control_wait(JobControl& block) {
  if (g_wait_hook) g_wait_hook();
  std::unique_lock lock(block.mutex);
  block.changed.wait(lock, [&] { return block.control != JobSignal::pause || block.halt; });
  return block.control == JobSignal::run && !block.halt;
}

JobSignal job_signal_get(JobControl& block) {
  std::lock_guard lock(block.mutex);
  return block.control;
}

void job_control_wait_hook_for_tests(std::function<void()> hook) { g_wait_hook = std::move(hook); }

bool KnownFiles::has_size(std::int64_t size) {
  std::lock_guard lock(mutex);
  return files.sizes.count(size) != 0;
}

bool KnownFiles::has_hash(const std::string& sha256) {
  std::lock_guard lock(mutex);
  return files.hashes.count(sha256) != 0;
}

void KnownFiles::add_size(std::int64_t size) {
  std::lock_guard lock(mutex);
  files.sizes.insert(size);
}

void KnownFiles::add_hash(const std::string& sha256) {
  std::lock_guard lock(mutex);
  files.hashes.insert(sha256);
}

}  // namespace tarno::import
