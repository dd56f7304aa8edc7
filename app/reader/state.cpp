#include "app/reader/state.h"

#include "bookserve/scheme.h"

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

std::size_t reader_session_count(ReaderState& state) {
  std::lock_guard lock(state.mutex);
  return state.sessions.size();
}

bool is_reader_window(std::string_view label) {
  return label.size() >= 7 && label.starts_with("reader-") && bookserve::is_session_id(label.substr(7));
}

std::optional<std::vector<bookserve::Panel>> PanelCache::find(std::uint64_t page, bool rtl) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({page, rtl});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void PanelCache::insert(std::uint64_t page, bool rtl, std::vector<bookserve::Panel> panels) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= 256) entries_.clear();
  entries_[{page, rtl}] = std::move(panels);
}

void AnalysisGate::take() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void AnalysisGate::give() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace tarno::app::reader
