// The library features' managed states: the open library (LibraryState), the
// adopt, import and inbox jobs, and the exclusive job gate that keeps
// whole-library jobs apart. Empty at start: no library, no jobs.
//
// Invariants:
//  1. LibraryState's library lock guards path, library and phase and is held
//     inside one member function only, for a copy or a store. Long work
//     (SQL over the library, file I/O, events) runs under the writer's turn
//     at most, never under that lock.
//  2. path, library and phase change only during a writer's turn, so a turn
//     sees them fixed.
//  3. The small locks (status, default path, lock record, marks, pick-up
//     memory, and every part of ImportState and InboxState) are taken one at
//     a time.
//  4. At most one import worker thread exists; ImportState::worker_running is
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
#include <thread>
#include <optional>
#include <string>
#include <tuple>

#include "app/ipc/ipc_error.h"
#include "app/ipc/job.h"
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
// library at `memory_root`. Reached through LibraryState::with_pickup_memory.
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
  std::optional<std::filesystem::path> memory_root;
  std::optional<std::string> settling_path;
  std::map<std::string, Seen> sightings;  // relative path -> last pass's look
  std::map<std::string, Seen> handed;     // the content of "pickup-handed.tsv"
  std::map<std::string, Ready> ready;     // absolute path -> settled, not handed over yet
  bool handed_dirty = false;
};

// The marks that time the maintenance passes (monotonic clock), under their
// own short lock.
struct MaintenanceMarks {
  std::chrono::steady_clock::time_point last_file_check = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_upkeep = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_pickup = std::chrono::steady_clock::now();
  bool pickup_fast = false;
  // The library whose cover cache was swept last, and when.
  std::optional<std::filesystem::path> cover_sweep_library;
  std::optional<std::chrono::steady_clock::time_point> cover_sweep_at;
};

// The open library as the writer's turn found it. Fixed for the whole turn:
// the library, its path and phase change only through a Writer.
struct LibraryHeld {
  std::optional<std::filesystem::path> path;
  std::shared_ptr<::tarno::store::Library> library;  // only a successful open replaces it
  PhaseRecord phase;
};

// The open library and what goes with it.
//
// Two locks, the writer's turn always taken first:
//   writer turn  (writer_mutex_) -- one operation on the writer connection at
//                                   a time: the edit frame, the open procedure,
//                                   jobs that write. May be long.
//   library lock (mutex_)        -- path, library, phase; taken inside one
//                                   member function for a copy or a store, so
//                                   no long work ever runs under it.
// Readers (path(), phase(), status()) never wait for a writer; current()
// waits only while a turn swaps the library (taken out, not yet put back).
class LibraryState {
 public:
  // The open library, or none; a shared reference that outlives the lock.
  // While another thread's turn swaps the library, waits for the swap to end.
  [[nodiscard]] std::shared_ptr<::tarno::store::Library> current() const;
  [[nodiscard]] std::optional<std::filesystem::path> path() const;
  [[nodiscard]] PhaseRecord phase() const;

  // The writer's turn, held until the guard goes or unlock(). `->` shows the
  // library, path and phase as they stand for the whole turn; the setters
  // change them for everyone (under the library lock, briefly).
  // REQUIRES: the setters are called before unlock().
  class Writer {
   public:
    const LibraryHeld* operator->() const { return &held_; }
    const LibraryHeld& operator*() const { return held_; }
    ~Writer();
    void unlock();

    // Installs `library` at `path` (none closes it); the previous handle is
    // handed back so that its closing runs outside the library lock.
    std::shared_ptr<::tarno::store::Library> install(std::shared_ptr<::tarno::store::Library> library,
                                                     std::optional<std::filesystem::path> path);
    // Takes the library out, leaving none installed.
    std::shared_ptr<::tarno::store::Library> take_library();
    void set_path(std::optional<std::filesystem::path> path);
    void set_phase(PhaseRecord phase);

   private:
    friend class LibraryState;
    explicit Writer(LibraryState& state);
    void settle();
    LibraryState* state_;
    std::unique_lock<std::mutex> turn_;
    LibraryHeld held_;
  };

  // Runs `fn(writer)` with the writer's turn held for its whole length, or
  // holds it until the returned guard goes.
  template <class F>
  decltype(auto) with_writer(F&& fn) {
    Writer held = writer();
    return std::forward<F>(fn)(held);
  }
  [[nodiscard]] Writer writer() { return Writer(*this); }

  [[nodiscard]] LibraryStatus status() const;
  void set_status(LibraryStatus status);
  // Runs `fn(status)` under the status lock (sending it keeps the order of
  // snapshots); never takes the writer's turn or the library lock.
  template <class F>
  decltype(auto) with_status(F&& fn) const {
    std::lock_guard lock(status_mutex_);
    return std::forward<F>(fn)(status_);
  }

  [[nodiscard]] std::optional<std::filesystem::path> default_path() const;
  void set_default_path(std::optional<std::filesystem::path> path);

  [[nodiscard]] std::shared_ptr<::tarno::store::SharedLibraryLock> lock_record() const;
  void set_lock_record(std::weak_ptr<::tarno::store::SharedLibraryLock> record);

  // The sort language the main window asked for last; applied to each
  // library opened afterwards.
  [[nodiscard]] std::string language() const;
  void set_language(std::string language);

  [[nodiscard]] MaintenanceMarks marks() const;
  // Runs `fn(marks)` under the marks' own lock; `fn` only reads and stores.
  template <class F>
  decltype(auto) with_marks(F&& fn) {
    std::lock_guard lock(marks_mutex_);
    return std::forward<F>(fn)(marks_);
  }

  // Runs `fn(memory)` under the pick-up memory's lock, which is never held
  // with the writer's turn.
  template <class F>
  decltype(auto) with_pickup_memory(F&& fn) {
    std::lock_guard lock(pickup_mutex_);
    return std::forward<F>(fn)(pickup_memory_);
  }

  // Held by one upkeep run for its whole length; taken before the writer's turn.
  [[nodiscard]] std::unique_lock<std::mutex> upkeep_turn() { return std::unique_lock(upkeep_mutex_); }

  // Taken when the state is made; elapsed times are measured from them.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> changes_seq{0};
  // Follow-up passes of successful opens still running (exit and tests wait for 0).
  std::atomic<int> follow_ups{0};

  std::atomic<bool> file_check_running{false};
  // The monotonic clock of the maintenance timing; replaceable in tests.
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };

  std::atomic<bool> pickup_running{false};

 private:
  mutable std::mutex writer_mutex_;
  mutable std::mutex mutex_;
  LibraryHeld held_;
  // Set while a turn has taken the library out and not yet put one back:
  // readers other than that turn's thread wait for the swap to end rather
  // than see no library in the middle of a reopen.
  mutable std::condition_variable settled_;
  bool swapping_ = false;
  std::thread::id swapper_;

  mutable std::mutex status_mutex_;
  LibraryStatus status_;

  mutable std::mutex default_path_mutex_;
  std::optional<std::filesystem::path> default_path_;

  mutable std::mutex lock_record_mutex_;
  std::weak_ptr<::tarno::store::SharedLibraryLock> lock_record_;

  mutable std::mutex language_mutex_;
  std::string language_ = "en";

  mutable std::mutex marks_mutex_;
  MaintenanceMarks marks_;

  std::mutex pickup_mutex_;
  PickupMemory pickup_memory_;

  std::mutex upkeep_mutex_;
};

struct AdoptState {
  std::mutex mutex;
  // job.cancel is present exactly while a run goes on; job.thread is the last run's thread.
  ipc::JobControl job;
  AdoptStatus status;
  std::optional<std::filesystem::path> chosen_folder;  // picked in a folder panel for adoption
  std::optional<std::chrono::steady_clock::time_point> last_emit;
};

// The paths handed over while no writable library was open, in order.
struct WaitingList {
  static constexpr std::size_t kLimit = 100'000;
  std::deque<std::string> paths;
  std::optional<std::filesystem::path> file;  // "import-waiting.jsonl"; none without a data folder
  std::uint64_t dropped = 0;
};

// The import feature's state. Each part has its own short lock behind a
// member function; none is held while another is taken, save the publish
// lock, which is taken first and held around the others.
class ImportState {
 public:
  [[nodiscard]] std::optional<ImportSourceDevice> from() const;
  void set_from(std::optional<ImportSourceDevice> from);

  // Runs `fn(list)` under the waiting list's lock (the list and its file
  // change together).
  template <class F>
  decltype(auto) with_waiting(F&& fn) {
    std::lock_guard lock(waiting_mutex_);
    return std::forward<F>(fn)(waiting_);
  }

  [[nodiscard]] std::optional<ipc::IpcError> waiting_error() const;
  void set_waiting_error(std::optional<ipc::IpcError> error);

  [[nodiscard]] std::optional<std::string> settling() const;
  // False when `note` is already the one kept.
  bool set_settling(const std::optional<std::string>& note);

  [[nodiscard]] ImportStatus status() const;
  // Runs `fn()` holding the publish lock, from reading the counts to sending
  // the event, so that two threads publishing at once cannot leave the window
  // with the older counts. Taken before any other lock of this state.
  template <class F>
  decltype(auto) publishing(F&& fn) {
    std::lock_guard lock(publish_mutex_);
    return std::forward<F>(fn)();
  }
  // Keeps `status`; true when it is to be sent now: when forced, or unless
  // the same phase was sent less than `gap` ago by `clock`.
  bool keep_status(ImportStatus status, bool force, std::chrono::steady_clock::duration gap);

  ::tarno::import::JobControl control;

  std::atomic<std::uint32_t> picked_up{0};
  std::atomic<bool> worker_running{false};
  std::atomic<bool> drain_running{false};

  // Works off the open library's newest job; installed at start-up by the
  // import runner. Without it a worker pass ends at once, leaving the items
  // pending and the job resumable.
  std::function<void(ipc::App&)> worker_body;
  // The monotonic clock of the event throttle; replaceable in tests.
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };

 private:
  std::mutex publish_mutex_;

  mutable std::mutex from_mutex_;
  std::optional<ImportSourceDevice> from_;

  std::mutex waiting_mutex_;
  WaitingList waiting_;

  mutable std::mutex waiting_error_mutex_;
  std::optional<ipc::IpcError> waiting_error_;

  mutable std::mutex status_mutex_;
  ImportStatus status_;
  std::optional<std::chrono::steady_clock::time_point> last_emit_at_;
  ImportPhase last_emit_phase_ = ImportPhase::idle;

  mutable std::mutex settling_mutex_;
  std::optional<std::string> settling_;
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
  bool closing = false;       // no more opening/switching the library or starting exclusive jobs
  bool stopping = false;
};

struct ExclusiveJobGate {
  std::shared_ptr<ExclusiveGateRecord> gate = std::make_shared<ExclusiveGateRecord>();
};

}  // namespace tarno::app::library
