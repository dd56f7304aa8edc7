// The reader windows' managed state: the open reader sessions by id (each
// with the one book its window reads, or the failure that kept it from
// opening), the switches set at start-up, and the wait record that openers
// of a session sleep on.
//
// Invariants:
//  1. `mutex` guards `sessions` only and is held for one lookup, insert or
//     removal; books are immutable and read without it.
//  2. A session is registered before its window is asked for and removed
//     when the window cannot be opened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <vector>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "bookserve/panels.h"
#include "bookserve/scheme.h"
#include "app/ipc/ipc_error.h"

namespace tarno::app::reader {

// Which library and which file row a session's book belongs to.
struct LibraryLink {
  std::int64_t file_id = 0;
  std::filesystem::path library_root;
  std::int64_t book_id = 0;                  // the book noted when the session was opened
  std::optional<std::int64_t> derived_from;  // the file the opened file was made from
};

// Panel lists of comic pages by (page, right-to-left), emptied before an
// insert past 256 entries; failures are never stored.
class PanelCache {
 public:
  [[nodiscard]] std::optional<std::vector<bookserve::Panel>> find(std::uint64_t page, bool rtl);
  void insert(std::uint64_t page, bool rtl, std::vector<bookserve::Panel> panels);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::uint64_t, bool>, std::vector<bookserve::Panel>> entries_;
};

// At most `permits` page analyses at once in the whole application.
class AnalysisGate {
 public:
  explicit AnalysisGate(int permits) : free_(permits) {}
  void take();
  void give();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

struct ReaderSession {
  std::optional<LibraryLink> library;
  std::filesystem::path canonical_path;
  std::string file_name;
  std::string book_key;  // SHA-256 of the canonical path, 64 lowercase hex digits
  bookserve::SessionBook book;
  std::optional<ipc::IpcError> open_failure;
  bookserve::CropCache crops;  // comic crop results by page
  PanelCache panels;           // comic panel results by page and direction
  // Monotonic time of the last library position write that found the book
  // gone; library writes pause for 30 seconds after it. Under `lock`.
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> library_write_backoff;
};

struct ReaderState {
  std::mutex mutex;  // guards `sessions`
  std::unordered_map<std::string, std::shared_ptr<ReaderSession>> sessions;
  const bool sanitize = true;   // handed with the book limits; always on
  const bool frame_csp = true;  // policy headers on reader content; always on
  AnalysisGate page_analysis_gate{2};
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
  } wait;
};

[[nodiscard]] std::shared_ptr<ReaderSession> reader_session_find(ReaderState& state, std::string_view id);
void reader_session_insert(ReaderState& state, const std::string& id, std::shared_ptr<ReaderSession> session);
void reader_session_remove(ReaderState& state, std::string_view id);
[[nodiscard]] std::size_t reader_session_count(ReaderState& state);
// "reader-" + a valid session id.
[[nodiscard]] bool is_reader_window(std::string_view label);

}  // namespace tarno::app::reader
