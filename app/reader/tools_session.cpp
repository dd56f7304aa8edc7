#include "app/reader/tools_session.h"

#include "app/ipc/app.h"
#include "bookserve/scheme.h"

namespace tarno::app::reader {

tl::expected<std::shared_ptr<ReaderSession>, ipc::IpcError> reader_window_session(const ipc::Invocation& inv) {
  const std::string_view label = inv.window;
  if (!label.starts_with("reader-") || !bookserve::is_session_id(label.substr(7)))
    return tl::unexpected(ipc::invalid_request("not a reader window"));
  auto* state = inv.app ? inv.app->states().find<ReaderState>() : nullptr;
  auto session = state ? reader_session_find(*state, label.substr(7)) : nullptr;
  if (!session)
    return tl::unexpected(ipc::IpcError{ipc::IpcErrorCode::not_found, "no open book for this window",
                                        ipc::IpcErrorDetail::ReaderSessionUnknown});
  return session;
}

tl::expected<std::shared_ptr<ReaderSession>, ipc::IpcError> reader_window_book_session(const ipc::Invocation& inv) {
  auto session = reader_window_session(inv);
  if (!session) return session;
  if (std::holds_alternative<std::monostate>((*session)->book))
    return tl::unexpected(ipc::invalid_request("no open book"));
  return session;
}

}  // namespace tarno::app::reader
