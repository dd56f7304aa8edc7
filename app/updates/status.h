// The update status shown by the main and settings windows (`UpdateStatus`,
// nine states), the problem words of a refused or failed release, the release
// notes map, and their compact JSON form (also the "update" event's payload).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarno::app::updates {

// Language code to note lines; std::map keeps the languages in byte order.
using ReleaseNotes = std::map<std::string, std::vector<std::string>>;

enum class UpdateProblem {
  not_tarnos,    // package outside the update folder, or its signature failed
  no_install,    // the installation failed for another reason
  cant_replace,  // the running application cannot be replaced where it is
};

enum class UpdateState { unavailable, idle, checking, check_failed, found, downloading, ready, installing, failed };

// One record for all nine states; only the members of the current state are
// written (see update_status_json).
struct UpdateStatus {
  UpdateState state = UpdateState::unavailable;
  std::int64_t checked = 0;   // idle, check_failed, failed: unix seconds of the last answered check
  std::string version;        // found, downloading, ready, installing, failed
  ReleaseNotes notes;         // found, downloading, ready
  std::int64_t size = 0;      // found, ready
  std::int64_t received = 0;  // downloading
  std::int64_t total = 0;     // downloading
  UpdateProblem problem = UpdateProblem::no_install;  // failed

  bool operator==(const UpdateStatus&) const = default;

  static UpdateStatus unavailable() { return {}; }
  static UpdateStatus idle(std::int64_t checked);
  static UpdateStatus checking();
  static UpdateStatus check_failed(std::int64_t checked);
  static UpdateStatus downloading(std::string version, ReleaseNotes notes, std::int64_t received, std::int64_t total);
  static UpdateStatus ready(std::string version, ReleaseNotes notes, std::int64_t size);
  static UpdateStatus installing(std::string version);
  static UpdateStatus failed(std::string version, UpdateProblem problem, std::int64_t checked);
};

[[nodiscard]] std::string_view state_word(UpdateState state);
[[nodiscard]] std::string_view problem_word(UpdateProblem problem);

// {"state": word, then the state's members in the order checked, version,
// notes, size, received, total, problem}.
void to_json(nlohmann::json& out, const UpdateStatus& status);
// The same as compact text with the members in that order.
[[nodiscard]] std::string update_status_json(const UpdateStatus& status);

}  // namespace tarno::app::updates
