#include "platform/headless_shell.h"

#include <utility>

#include "platform/app_pages.h"

namespace tarno::platform {

void HeadlessShell::set_window(std::string label, WindowFacts facts) {
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = facts;
}

void HeadlessShell::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void HeadlessShell::set_folder_answer(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  folder_answer_ = std::move(folder);
}

void HeadlessShell::set_files_answer(std::vector<std::string> files) {
  std::lock_guard lock(mutex_);
  files_answer_ = std::move(files);
}

void HeadlessShell::set_file_manager_answer(Result<void> answer) {
  std::lock_guard lock(mutex_);
  file_manager_answer_ = std::move(answer);
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<int> HeadlessShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

int HeadlessShell::show_main_window_calls() const {
  std::lock_guard lock(mutex_);
  return show_main_calls_;
}

std::vector<std::string> HeadlessShell::opened_windows() const {
  std::lock_guard lock(mutex_);
  return opened_windows_;
}

std::vector<std::string> HeadlessShell::shown_in_file_manager() const {
  std::lock_guard lock(mutex_);
  return shown_paths_;
}

std::optional<HeadlessShell::WindowFacts> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

bool HeadlessShell::emit_to(std::string_view label, const std::string& envelope_json) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) == windows_.end()) return false;
    emitted_.push_back({std::string(label), envelope_json});
  }
  emitted_signal_.notify_all();
  return true;
}

bool HeadlessShell::wait_emitted_beyond(std::size_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return emitted_signal_.wait_until(lock, deadline, [&] { return emitted_.size() > seen; });
}

void HeadlessShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(code);
}

void HeadlessShell::show_main_window() {
  std::lock_guard lock(mutex_);
  ++show_main_calls_;
  if (auto it = windows_.find("main"); it != windows_.end()) {
    it->second.visible = true;
    it->second.minimized = false;
    it->second.focused = true;
  }
}

std::optional<bool> HeadlessShell::fact(std::string_view label, bool WindowFacts::*member) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.*member;
}

std::optional<bool> HeadlessShell::is_maximized(std::string_view label) { return fact(label, &WindowFacts::maximized); }

std::optional<bool> HeadlessShell::is_focused(std::string_view label) { return fact(label, &WindowFacts::focused); }

std::optional<bool> HeadlessShell::is_minimized(std::string_view label) { return fact(label, &WindowFacts::minimized); }

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

bool HeadlessShell::open_window(std::string_view label) {
  if (!page_for_label(label)) return false;
  std::lock_guard lock(mutex_);
  opened_windows_.emplace_back(label);
  windows_.try_emplace(std::string(label), WindowFacts{});
  return true;
}

std::optional<std::string> HeadlessShell::choose_folder(std::string_view) {
  std::lock_guard lock(mutex_);
  return folder_answer_;
}

std::vector<std::string> HeadlessShell::choose_files(std::string_view, bool multiple, const std::vector<std::string>&) {
  std::lock_guard lock(mutex_);
  if (!multiple && files_answer_.size() > 1) return {files_answer_.front()};
  return files_answer_;
}

Result<void> HeadlessShell::show_in_file_manager(const std::string& path) {
  std::lock_guard lock(mutex_);
  shown_paths_.push_back(path);
  return file_manager_answer_;
}

}  // namespace tarno::platform
