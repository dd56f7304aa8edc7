// Acting on one file of a book from the main window: opening the book in the
// built-in reader (books_read), showing the file in the file manager
// (books_reveal) and opening it with the desktop's application for its type
// (books_open_system). The reader window is reached through an opener that
// the reader feature installs; the file manager and the launcher through the
// platform shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/frame.h"
#include "app/ipc/invocation.h"
#include "records/book_record.h"

namespace tarno::app::books {

[[nodiscard]] std::span<const ipc::CommandRow> file_command_rows();

// What the reader needs to open one file of a book.
struct ReaderOpenRequest {
  std::filesystem::path path;
  std::int64_t book_id = 0;
  std::int64_t file_id = 0;
  std::optional<std::int64_t> derived_from;
  std::filesystem::path root;
};
// Opens a reader window; true when its session holds the opened book (false
// when it only shows why the book could not be opened).
using ReaderOpener = std::function<IpcResult<bool>(ipc::App&, const ReaderOpenRequest&)>;
// Installed once by the reader feature; replaced by tests.
void reader_opener_set(ReaderOpener opener);

// The file the reader opens: with `file_id` that file when its format is one
// the reader opens; without, the best of those (present, not converted, not
// PDF, EPUB, lowest id). None when there is none.
[[nodiscard]] const ::tarno::records::BookFileRecord* reader_file_choose(
    const std::vector<::tarno::records::BookFileRecord>& files, std::optional<std::int64_t> file_id);

// The MIME type the desktop opens a book format with; none for a format
// outside the table (such files are never handed to the launcher).
[[nodiscard]] std::optional<std::string_view> book_format_mime(std::string_view format);

// The absolute path of a stored relative path under `root`. Errors:
// {invalid_request, "not a library path"} for an empty or ".." component.
[[nodiscard]] IpcResult<std::filesystem::path> library_file_path(const std::filesystem::path& root,
                                                                 std::string_view relative);

}  // namespace tarno::app::books
