#include "app/reader/state.h"

namespace tarno::app::reader {

std::shared_ptr<ReaderSession> reader_session_find(ReaderState& state, std::string_view id) {
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(std::string(id));
  return it == state.sessions.end() ? nullptr : it->second;
}

void reader_session_insert(ReaderState& state, const std::string& id, std::shared_ptr<ReaderSession> session) {
  std::lock_guard lock(state.mutex);
  state.sessions[id] = std::move(session);
}

void reader_session_remove(ReaderState& state, std::string_view id) {
  std::lock_guard lock(state.mutex);
  state.sessions.erase(std::string(id));
}

}  // namespace tarno::app::reader
