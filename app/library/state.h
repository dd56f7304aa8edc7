// The library features' managed states: the open library (LibraryState), the
// adopt, import and inbox jobs, and the exclusive job gate that keeps
// whole-library jobs apart. Empty at start: no library, no jobs.
//
// Invariants:
//  1. LibraryState::mutex guards path, library and phase; every user other
//     than the open procedure holds it for one short step only.
//  2. The small locks (status, default path, lock record, and every part of
//     ImportState and InboxState) are taken one at a time.
//  3. At most one import worker thread exists; ImportState::worker_running is
//     true for its whole life.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "app/ipc/ipc_error.h"
#include "app/ipc/job.h"
#include "import/import_control.h"
#include "import/import_control.h"
#include "app/library/adopt_status.h"
#include "app/library/import_status.h"
#include "app/library/inbox_seen.h"
#include "app/library/library_status.h"

namespace tarno::store {
class Library;
struct SharedLibraryLock;
}  // namespace tarno::store

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// What the library folder pick-up remembers between passes, for the one
// library at `memory_root`. Under `mutex`, never held with LibraryState::mutex.
struct PickupMemory {
  struct Seen {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool operator==(const Seen&) const = default;
  };
  struct Ready {
    std::string relative;
    Seen seen;
  };
  std::mutex mutex;
  std::optional<std::filesystem::path> memory_root;
  std::optional<std::string> settling_path;
  std::map<std::string, Seen> sightings;  // relative path -> last pass's look
  std::map<std::string, Seen> handed;     // the content of "pickup-handed.tsv"
  std::map<std::string, Ready> ready;     // absolute path -> settled, not handed over yet
  bool handed_dirty = false;
};

struct LibraryState {
  std::mutex mutex;
  // Taken when the state is made; elapsed times are measured from them.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // The sort language the main window asked for last; applied to each library
  // opened afterwards. Under `language_mutex` alone, never with `mutex`.
  std::mutex language_mutex;
  std::string language = "en";

  // Under `mutex`.
  std::optional<std::filesystem::path> path;
  std::shared_ptr<::tarno::store::Library> library;  // only a successful open replaces it
  PhaseRecord phase;

  std::mutex status_mutex;
  LibraryStatus status;

  std::mutex default_path_mutex;
  std::optional<std::filesystem::path> default_library_path;

  std::mutex lock_record_mutex;
  std::weak_ptr<::tarno::store::SharedLibraryLock> lock_record;

  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> changes_seq{0};
  // Follow-up passes of successful opens still running (exit and tests wait for 0).
  std::atomic<int> follow_ups{0};

  // Maintenance marks (monotonic clock; under `mutex` unless atomic).
  std::chrono::steady_clock::time_point last_file_check = std::chrono::steady_clock::now();
  std::atomic<bool> file_check_running{false};
  // The monotonic clock of the maintenance timing; replaceable in tests.
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point last_upkeep = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_pickup = std::chrono::steady_clock::now();
  bool pickup_fast = false;
  // The library whose cover cache was swept last, and when.
  std::optional<std::filesystem::path> cover_sweep_library;
  std::optional<std::chrono::steady_clock::time_point> cover_sweep_at;
  // Held by one upkeep run for its whole length; taken before `mutex`.
  std::mutex upkeep_lock;

  std::atomic<bool> pickup_running{false};
  PickupMemory pickup_memory;
};

struct AdoptState {
  std::mutex mutex;
  // job.cancel is present exactly while a run goes on; job.thread is the last run's thread.
  ipc::JobControl job;
  AdoptStatus status;
  std::optional<std::filesystem::path> chosen_folder;  // picked in a folder panel for adoption
  std::optional<std::chrono::steady_clock::time_point> last_emit;
};

struct WaitingList {
  static constexpr std::size_t kLimit = 100'000;
  std::mutex mutex;
  std::deque<std::string> paths;
  std::optional<std::filesystem::path> file;  // "import-waiting.jsonl"; none without a data folder
  std::uint64_t dropped = 0;
};

struct ImportState {
  std::mutex mutex;  // guards `from`
  std::optional<ImportSourceDevice> from;

  WaitingList waiting;

  std::mutex waiting_error_mutex;
  std::optional<ipc::IpcError> waiting_error;

  ::tarno::import::JobControl control;

  // Held from reading the counts to sending the event, so that two threads
  // publishing at once cannot leave the window with the older counts.
  std::mutex publish_mutex;
  std::mutex status_mutex;  // guards status, last_emit_at, last_emit_phase
  ImportStatus status;
  std::optional<std::chrono::steady_clock::time_point> last_emit_at;
  ImportPhase last_emit_phase = ImportPhase::idle;

  std::mutex settling_mutex;
  std::optional<std::string> settling;

  std::atomic<std::uint32_t> picked_up{0};
  std::atomic<bool> worker_running{false};
  std::atomic<bool> drain_running{false};

  // Works off the open library's newest job; installed at start-up by the
  // import runner. Without it a worker pass ends at once, leaving the items
  // pending and the job resumable.
  std::function<void(ipc::App&)> worker_body;
  // The monotonic clock of the event throttle; replaceable in tests.
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
};

struct SettleMark {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  bool operator==(const SettleMark&) const = default;
};

struct HashMark {
  SettleMark mark;
  std::string sha256;
};

struct InboxState {
  std::mutex mutex;  // settle table, hash cache, seen store, loaded flag
  std::map<std::filesystem::path, SettleMark> settle_table;
  std::map<std::filesystem::path, HashMark> hash_cache;
  SeenStore seen_store;
  bool loaded = false;

  std::mutex wake_mutex;
  std::condition_variable wake_signal;
  bool wake = false;

  std::mutex scan_mutex;  // held for one whole pass
};

// The gate record: which kind of whole-library job holds it, how many, and
// the two shut-down marks set at exit.
struct ExclusiveGateRecord {
  static constexpr std::uint8_t kNoJob = 255;
  // Kinds of whole-library jobs, in the order they are listed for the gate.
  static constexpr std::uint8_t kAdopt = 0, kEmbedMetadata = 1, kMove = 2, kLibraryOperation = 3;
  std::mutex mutex;
  std::uint8_t kind = kNoJob;
  std::uint32_t count = 0;
  std::uint32_t exports = 0;  // exports running; they keep whole-library jobs out
  bool closing = false;   // no more opening/switching the library or starting exclusive jobs
  bool stopping = false;
};

struct ExclusiveJobGate {
  std::shared_ptr<ExclusiveGateRecord> gate = std::make_shared<ExclusiveGateRecord>();
};

}  // namespace tarno::app::library
