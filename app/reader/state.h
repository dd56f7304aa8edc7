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

#include <condition_variable>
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
};

struct ReaderSession {
  std::optional<LibraryLink> library;
  std::filesystem::path canonical_path;
  std::string file_name;
  std::string book_key;  // SHA-256 of the canonical path, 64 lowercase hex digits
  bookserve::SessionBook book;
  std::optional<ipc::IpcError> open_failure;
  bookserve::CropCache crops;  // comic crop results by page
};

struct ReaderState {
  std::mutex mutex;  // guards `sessions`
  std::unordered_map<std::string, std::shared_ptr<ReaderSession>> sessions;
  const bool sanitize = true;   // handed with the book limits; always on
  const bool frame_csp = true;  // policy headers on reader content; always on
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
  } wait;
};

[[nodiscard]] std::shared_ptr<ReaderSession> reader_session_find(ReaderState& state, std::string_view id);
void reader_session_insert(ReaderState& state, const std::string& id, std::shared_ptr<ReaderSession> session);
void reader_session_remove(ReaderState& state, std::string_view id);

}  // namespace tarno::app::reader
