// A platform shell without windows, for tests and tools: it records every
// event emitted and every exit request, and answers window questions and
// dialogs from values the test sets beforehand. Thread-safe.
//
//   HeadlessShell shell;
//   shell.set_window("main", {});
//   shell.emit_to("main", R"({"event":"x","payload":null})");
//   ASSERT_EQ(shell.emitted().size(), 1u);
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace tarno::platform {

class HeadlessShell final : public Shell {
 public:
  struct WindowFacts {
    bool maximized = false;
    bool focused = false;
    bool minimized = false;
    bool visible = true;
  };
  struct Emitted {
    std::string label;
    std::string envelope_json;
    bool operator==(const Emitted&) const = default;
  };

  // Set-up by the test.
  void set_window(std::string label, WindowFacts facts);
  void remove_window(std::string_view label);
  void set_folder_answer(std::optional<std::string> folder);
  void set_files_answer(std::vector<std::string> files);
  void set_file_manager_answer(Result<void> answer);

  // What the code under test did.
  [[nodiscard]] std::vector<Emitted> emitted() const;
  // Waits until more than `seen` events were emitted or `deadline` passes;
  // answers whether there are more.
  [[nodiscard]] bool wait_emitted_beyond(std::size_t seen, std::chrono::steady_clock::time_point deadline) const;
  [[nodiscard]] std::vector<int> exit_requests() const;
  [[nodiscard]] int show_main_window_calls() const;
  [[nodiscard]] std::vector<std::string> opened_windows() const;
  [[nodiscard]] std::vector<std::string> shown_in_file_manager() const;
  [[nodiscard]] std::optional<WindowFacts> window(std::string_view label) const;

  bool emit_to(std::string_view label, const std::string& envelope_json) override;
  void request_exit(int code) override;
  void show_main_window() override;
  std::optional<bool> is_maximized(std::string_view label) override;
  std::optional<bool> is_focused(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) override;
  bool has_window(std::string_view label) override;
  bool open_window(std::string_view label) override;
  std::optional<std::string> choose_folder(std::string_view label) override;
  std::vector<std::string> choose_files(std::string_view label, bool multiple,
                                        const std::vector<std::string>& extensions) override;
  [[nodiscard]] Result<void> show_in_file_manager(const std::string& path) override;

 private:
  std::optional<bool> fact(std::string_view label, bool WindowFacts::*member) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable emitted_signal_;
  std::map<std::string, WindowFacts, std::less<>> windows_;
  std::vector<Emitted> emitted_;
  std::vector<int> exit_requests_;
  int show_main_calls_ = 0;
  std::vector<std::string> opened_windows_;
  std::vector<std::string> shown_paths_;
  std::optional<std::string> folder_answer_;
  std::vector<std::string> files_answer_;
  Result<void> file_manager_answer_;
};

}  // namespace tarno::platform
