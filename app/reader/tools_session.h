// The calling reader window's session, for the reader tools commands:
// reader_tool_session answers the session (with or without a book),
// reader_window_book_session only one whose book is open.
// Errors: "not a reader window" (invalid_request), "no open book for this
// window" (not_found, reader_session_unknown), "no open book" (invalid_request).
#pragma once

#include <memory>

#include <tl/expected.hpp>

#include "app/ipc/invocation.h"
#include "app/ipc/ipc_error.h"
#include "app/reader/state.h"

namespace tarno::app::reader {

[[nodiscard]] tl::expected<std::shared_ptr<ReaderSession>, ipc::IpcError> reader_tool_session(
    const ipc::Invocation& inv);
[[nodiscard]] tl::expected<std::shared_ptr<ReaderSession>, ipc::IpcError> reader_window_book_session(
    const ipc::Invocation& inv);

}  // namespace tarno::app::reader
