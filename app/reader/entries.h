// The command entries of the reader windows beyond the notes commands, and
// the one way each of them finds the calling window's session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "app/ipc/invocation.h"
#include "app/ipc/ipc_error.h"
#include "app/reader/state.h"

namespace tarno::app::reader {

// (session id, session) of the calling window. Errors: "not a reader window"
// (invalid_request), "no open book for this window" (not_found,
// reader_session_unknown).
[[nodiscard]] tl::expected<std::pair<std::string, std::shared_ptr<ReaderSession>>, ipc::IpcError> reader_window_session(
    const ipc::Invocation& inv);

[[nodiscard]] bool session_has_book(const ReaderSession& s);

// Whole-number arguments as the commands take them: only a JSON integer
// within the type's range (1.0, 1.5 and, for unsigned ones, -1 are refused
// with the invalid-argument text). The optional form takes a missing key and null.
[[nodiscard]] tl::expected<std::uint64_t, std::string> arg_unsigned(const ipc::Invocation& inv, std::string_view key,
                                                                    std::uint64_t max);
[[nodiscard]] tl::expected<std::optional<std::int64_t>, std::string> arg_optional_integer(const ipc::Invocation& inv,
                                                                                          std::string_view key);

void reader_session_command(ipc::Invocation&& call);
void reader_close(ipc::Invocation&& call);
void reader_open_dialog(ipc::Invocation&& call);
void reader_save_position(ipc::Invocation&& call);
void reader_bookmarks(ipc::Invocation&& call);
void reader_record_activity(ipc::Invocation&& call);
void reader_comic_crop(ipc::Invocation&& call);
void reader_comic_panels(ipc::Invocation&& call);
void reader_comic_set_rtl(ipc::Invocation&& call);
void reader_comic_mark_finished(ipc::Invocation&& call);
void reader_comic_open_sibling(ipc::Invocation&& call);

}  // namespace tarno::app::reader
