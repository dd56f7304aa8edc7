// LibraryState and ImportState: each member takes its lock for one copy or
// one store. The writer's turn is taken before the library lock, never after.
#include "app/library/state.h"

#include <cassert>

#include "store/library.h"
#include "store/lock.h"

namespace tarno::app::library {

LibraryState::Writer::Writer(LibraryState& state) : state_(&state), turn_(state.writer_mutex_) {
  std::lock_guard lock(state.mutex_);
  held_ = state.held_;
}

std::shared_ptr<::tarno::store::Library> LibraryState::Writer::install(std::shared_ptr<::tarno::store::Library> library,
                                                                       std::optional<std::filesystem::path> path) {
  assert(turn_.owns_lock());  // changes only inside a turn (invariant 2)
  held_.library = std::move(library);
  held_.path = std::move(path);
  std::shared_ptr<::tarno::store::Library> previous = held_.library;
  std::lock_guard lock(state_->mutex_);
  previous.swap(state_->held_.library);
  state_->held_.path = held_.path;
  state_->swapping_ = false;
  state_->settled_.notify_all();
  return previous;
}

std::shared_ptr<::tarno::store::Library> LibraryState::Writer::take_library() {
  assert(turn_.owns_lock());  // changes only inside a turn (invariant 2)
  held_.library.reset();
  std::shared_ptr<::tarno::store::Library> previous;
  std::lock_guard lock(state_->mutex_);
  previous.swap(state_->held_.library);
  state_->swapping_ = true;
  state_->swapper_ = std::this_thread::get_id();
  return previous;
}

LibraryState::Writer::~Writer() {
  if (turn_.owns_lock()) settle();
}

void LibraryState::Writer::unlock() {
  settle();
  turn_.unlock();
}

// The turn ends: whatever it left (a library or none) is what readers see.
void LibraryState::Writer::settle() {
  std::lock_guard lock(state_->mutex_);
  if (!state_->swapping_) return;
  state_->swapping_ = false;
  state_->settled_.notify_all();
}

void LibraryState::Writer::set_path(std::optional<std::filesystem::path> path) {
  assert(turn_.owns_lock());  // changes only inside a turn (invariant 2)
  held_.path = std::move(path);
  std::lock_guard lock(state_->mutex_);
  state_->held_.path = held_.path;
}

void LibraryState::Writer::set_phase(PhaseRecord phase) {
  assert(turn_.owns_lock());  // changes only inside a turn (invariant 2)
  held_.phase = std::move(phase);
  std::lock_guard lock(state_->mutex_);
  state_->held_.phase = held_.phase;
}

std::shared_ptr<::tarno::store::Library> LibraryState::current() const {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return !swapping_ || swapper_ == std::this_thread::get_id(); });
  return held_.library;
}

std::optional<std::filesystem::path> LibraryState::path() const {
  std::lock_guard lock(mutex_);
  return held_.path;
}

PhaseRecord LibraryState::phase() const {
  std::lock_guard lock(mutex_);
  return held_.phase;
}

LibraryStatus LibraryState::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void LibraryState::set_status(LibraryStatus status) {
  std::lock_guard lock(status_mutex_);
  status_ = std::move(status);
}

std::optional<std::filesystem::path> LibraryState::default_path() const {
  std::lock_guard lock(default_path_mutex_);
  return default_path_;
}

void LibraryState::set_default_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(default_path_mutex_);
  default_path_ = std::move(path);
}

std::shared_ptr<::tarno::store::SharedLibraryLock> LibraryState::lock_record() const {
  std::lock_guard lock(lock_record_mutex_);
  return lock_record_.lock();
}

void LibraryState::set_lock_record(std::weak_ptr<::tarno::store::SharedLibraryLock> record) {
  // The previous reference is dropped only after the lock is let go.
  std::lock_guard lock(lock_record_mutex_);
  record.swap(lock_record_);
}

MaintenanceMarks LibraryState::marks() const {
  std::lock_guard lock(marks_mutex_);
  return marks_;
}

std::string LibraryState::language() const {
  std::lock_guard lock(language_mutex_);
  return language_;
}

void LibraryState::set_language(std::string language) {
  std::lock_guard lock(language_mutex_);
  language_ = std::move(language);
}

std::optional<ImportSourceDevice> ImportState::from() const {
  std::lock_guard lock(from_mutex_);
  return from_;
}

void ImportState::set_from(std::optional<ImportSourceDevice> from) {
  std::lock_guard lock(from_mutex_);
  from_ = std::move(from);
}

std::optional<ipc::IpcError> ImportState::waiting_error() const {
  std::lock_guard lock(waiting_error_mutex_);
  return waiting_error_;
}

void ImportState::set_waiting_error(std::optional<ipc::IpcError> error) {
  std::lock_guard lock(waiting_error_mutex_);
  waiting_error_ = std::move(error);
}

std::optional<std::string> ImportState::settling() const {
  std::lock_guard lock(settling_mutex_);
  return settling_;
}

bool ImportState::set_settling(const std::optional<std::string>& note) {
  std::lock_guard lock(settling_mutex_);
  if (settling_ == note) return false;
  settling_ = note;
  return true;
}

ImportStatus ImportState::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

bool ImportState::keep_status(ImportStatus status, bool force, std::chrono::steady_clock::duration gap) {
  std::lock_guard lock(status_mutex_);
  const ImportPhase phase = status.state;
  status_ = std::move(status);
  auto now = clock();
  bool repeat = last_emit_at_ && last_emit_phase_ == phase && now >= *last_emit_at_ && now - *last_emit_at_ < gap;
  if (!force && repeat) return false;
  last_emit_at_ = now;
  last_emit_phase_ = phase;
  return true;
}

}  // namespace tarno::app::library
