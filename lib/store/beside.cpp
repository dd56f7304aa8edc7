#include "store/beside.h"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarno::store {
namespace {

struct BesideJob {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
};

// The handles' jobs; a handle's address is never reused while it has one,
// since its destructor waits for them.
std::mutex& beside_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::multimap<const Library*, BesideJob>& beside_jobs() {
  static std::multimap<const Library*, BesideJob> jobs;
  return jobs;
}

}  // namespace

bool library_beside_start(const Library& library, std::function<void(const std::atomic<bool>& stop)> job) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(beside_mutex());
  try {
    std::thread thread([job = std::move(job), stop] { job(*stop); });
    beside_jobs().emplace(&library, BesideJob{std::move(thread), std::move(stop)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void library_beside_wait(const Library& library, bool stop) {
  std::vector<BesideJob> mine;
  {
    std::lock_guard guard(beside_mutex());
    auto [from, to] = beside_jobs().equal_range(&library);
    for (auto it = from; it != to; ++it) mine.push_back(std::move(it->second));
    beside_jobs().erase(from, to);
  }
  for (BesideJob& job : mine) {
    if (stop) job.stop->store(true);
    if (job.thread.joinable()) job.thread.join();
  }
}

}  // namespace tarno::store
