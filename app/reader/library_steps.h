// The reader's writes to and reads from the open library, each run under the
// library writer's turn on a blocking-pool thread. A step acts only when the
// session's book belongs to the library that is open now (compared by root
// folder); otherwise it answers "elsewhere" and touches nothing.
//   auto r = link_library_step<int>(app, link, true, [](store::Library& l) { ... });
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "store/error.h"
#include "app/ipc/app.h"
#include "app/ipc/ipc_error.h"
#include "app/reader/state.h"

namespace tarno::store {
class Library;
}

namespace tarno::app::reader {

template <class T>
using IpcResult = tl::expected<T, ipc::IpcError>;

[[nodiscard]] ipc::IpcError no_library_open();

// Runs `work` with the open library when it is the link's library (and, with
// `need_writable`, writable). nullopt: another library, or read-only. Errors:
// "no library is open" (conflict, library_not_open), the work's LibraryError.
// The kept library status is refreshed whenever a library was open.
// REQUIRES: on a blocking-pool thread, no library lock held.
using LinkWork = std::function<store::Result<void>(store::Library&)>;
[[nodiscard]] IpcResult<bool> link_library_run(ipc::App& app, const LibraryLink& link, bool need_writable,
                                               const LinkWork& work);

// The book a link stands for now: the owner of the opened file, else of its
// source file; nullopt when neither has one.
[[nodiscard]] store::Result<std::optional<std::int64_t>> link_book_find(store::Library& library,
                                                                        const LibraryLink& link);

// Stored position of a file (locator, fraction), reading state "there", the
// book's stored comic direction: the pieces of the session answer.
struct LibraryFacts {
  std::optional<std::pair<std::string, double>> position;
  std::optional<std::pair<std::string, double>> there;  // device name, fraction
  std::optional<std::int64_t> book_id;
  std::optional<bool> comic_rtl;
  // Comics: the series and its volumes (id, title, series index, pages, cover).
  struct Volume {
    std::int64_t id = 0;
    std::string title;
    std::optional<double> series_index;
    std::optional<std::int64_t> pages;
    std::optional<std::string> cover;
  };
  std::optional<std::pair<std::int64_t, std::string>> series;
  std::vector<Volume> volumes;
};
[[nodiscard]] store::Result<LibraryFacts> library_facts_read(store::Library& library, const LibraryLink& link,
                                                             bool comic);

// Position save in the library: file_positions, the reading state (a finished
// book stays finished) and the day's activity mark. Errors:
// "library.book_not_found" when neither file has a book.
[[nodiscard]] store::Result<void> library_position_write(store::Library& library, const LibraryLink& link,
                                                         const std::string& cfi, double fraction);

// Marks the book finished (progress 1); answers its new revision.
[[nodiscard]] store::Result<std::int64_t> library_mark_finished(store::Library& library, std::int64_t book_id);
// Stores the comic direction; answers the new revision. Errors:
// "library.book_not_found", "library.invalid" ("not a comic").
[[nodiscard]] store::Result<std::int64_t> library_comic_rtl_set(store::Library& library, std::int64_t book_id,
                                                                bool rtl);

// Bookmarks of the library file a session shows, ordered by fraction then id.
struct LibraryBookmark {
  std::string cfi;
  double fraction = 0;
  std::string excerpt;
  std::string created_at;
};
[[nodiscard]] store::Result<std::vector<LibraryBookmark>> library_bookmarks_read(store::Library& library,
                                                                                 std::int64_t file_id);

}  // namespace tarno::app::reader
