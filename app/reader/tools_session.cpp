#include "app/reader/tools_session.h"

#include "app/reader/entries.h"

namespace tarno::app::reader {

tl::expected<std::shared_ptr<ReaderSession>, ipc::IpcError> reader_tool_session(const ipc::Invocation& inv) {
  auto found = reader_window_session(inv);
  if (!found) return tl::unexpected(found.error());
  return std::move(found->second);
}

tl::expected<std::shared_ptr<ReaderSession>, ipc::IpcError> reader_window_book_session(const ipc::Invocation& inv) {
  auto session = reader_tool_session(inv);
  if (!session) return session;
  if (!session_has_book(**session)) return tl::unexpected(ipc::invalid_request("no open book"));
  return session;
}

}  // namespace tarno::app::reader
