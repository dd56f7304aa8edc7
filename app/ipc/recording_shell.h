// A platform::Shell for tests: records what the back end asks of it and
// answers from fields the test sets. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace tarno::app::ipc {

class RecordingShell : public platform::Shell {
 public:
  struct Window {
    std::optional<bool> maximized, focused, minimized;
  };

  // --- set by the test
  std::set<std::string> windows = {"main", "settings"};
  Window window_state;                       // the answers for every window
  std::optional<std::string> folder_answer;  // what the folder chooser returns
  base::Result<void> file_manager_answer = {};

  // --- recorded
  std::vector<std::pair<std::string, std::string>> emitted;  // (label, envelope)
  std::vector<int> exit_requests;
  int main_shown = 0;
  std::vector<std::string> shown_in_file_manager;
  base::Result<void> open_answer = {};
  std::vector<std::pair<std::string, std::string>> opened_with_app;  // (path, MIME type)
  std::optional<std::string> save_answer;                            // what the save chooser returns
  std::vector<std::string> save_proposals;  // "filter|extension|name" of each save chooser shown

  bool emit_to(std::string_view label, const std::string& envelope) override {
    std::lock_guard lock(mutex_);
    if (!windows.count(std::string(label))) return false;
    emitted.emplace_back(label, envelope);
    return true;
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_requests.push_back(code);
  }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    ++main_shown;
  }
  std::optional<bool> is_maximized(std::string_view label) override { return ask(label, &Window::maximized); }
  std::optional<bool> is_focused(std::string_view label) override { return ask(label, &Window::focused); }
  std::optional<bool> is_minimized(std::string_view label) override { return ask(label, &Window::minimized); }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows.count(std::string(label)) > 0;
  }
  std::optional<std::string> choose_folder(std::string_view) override {
    std::lock_guard lock(mutex_);
    return folder_answer;
  }
  std::vector<std::string> choose_files(std::string_view, bool, const std::vector<std::string>&) override { return {}; }
  base::Result<void> show_in_file_manager(const std::string& path) override {
    std::lock_guard lock(mutex_);
    shown_in_file_manager.push_back(path);
    return file_manager_answer;
  }

  base::Result<void> open_with_default_app(const std::string& path, const std::string& mime_type) override {
    std::lock_guard lock(mutex_);
    opened_with_app.emplace_back(path, mime_type);
    return open_answer;
  }
  std::optional<std::string> choose_save_file(std::string_view, const std::string& filter_name,
                                              const std::string& extension, const std::string& proposed_name) override {
    std::lock_guard lock(mutex_);
    save_proposals.push_back(filter_name + "|" + extension + "|" + proposed_name);
    return save_answer;
  }

  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }

 private:
  std::optional<bool> ask(std::string_view label, std::optional<bool> Window::*field) {
    std::lock_guard lock(mutex_);
    if (!windows.count(std::string(label))) return std::nullopt;
    return window_state.*field;
  }
  std::mutex mutex_;
};

}  // namespace tarno::app::ipc
