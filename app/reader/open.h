// Opening a book file in a reader window: the path is checked, the file is
// opened on the blocking pool as the kind of book it is (EPUB or FB2,
// comic, PDF), a session with a random id is registered, and the window
// "reader-<id>" is asked for. With `show_failure` a book that does not open
// still gets its session and window, which shows the failure.
//   auto id = reader_open_path(app, "/books/a.epub", std::nullopt, true);
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "bookserve/scheme.h"
#include "app/ipc/app.h"
#include "app/ipc/ipc_error.h"
#include "app/reader/state.h"

namespace tarno::app::reader {

// The session id, or the IpcError of a check ("path too long", "no file
// name", "not a book file", "not a file"), of the book (without
// show_failure) or of the window ("reader_window_failed").
// REQUIRES: not called on the UI thread (it waits for the blocking pool).
[[nodiscard]] tl::expected<std::string, ipc::IpcError> reader_open_path(ipc::App& app, const std::string& path,
                                                                        std::optional<LibraryLink> library,
                                                                        bool show_failure);

// The blocking part: the opened book by the file's name and first bytes.
[[nodiscard]] bookserve::ReaderResult<bookserve::SessionBook> reader_book_load(const std::string& path, bool sanitize);

// The IpcError of a reader error kind ("reader.corrupt", ...).
[[nodiscard]] ipc::IpcError reader_error_ipc(bookserve::ReaderError error);

// 64 lowercase hex digits: SHA-256 of the text.
[[nodiscard]] std::string book_key_of(const std::string& canonical_path);

}  // namespace tarno::app::reader
