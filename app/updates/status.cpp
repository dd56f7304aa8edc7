#include "app/updates/status.h"

#include <utility>

namespace tarno::app::updates {

UpdateStatus UpdateStatus::idle(std::int64_t checked) {
  UpdateStatus s;
  s.state = UpdateState::idle;
  s.checked = checked;
  return s;
}

UpdateStatus UpdateStatus::checking() {
  UpdateStatus s;
  s.state = UpdateState::checking;
  return s;
}

UpdateStatus UpdateStatus::check_failed(std::int64_t checked) {
  UpdateStatus s;
  s.state = UpdateState::check_failed;
  s.checked = checked;
  return s;
}

UpdateStatus UpdateStatus::downloading(std::string version, ReleaseNotes notes, std::int64_t received,
                                       std::int64_t total) {
  UpdateStatus s;
  s.state = UpdateState::downloading;
  s.version = std::move(version);
  s.notes = std::move(notes);
  s.received = received;
  s.total = total;
  return s;
}

UpdateStatus UpdateStatus::ready(std::string version, ReleaseNotes notes, std::int64_t size) {
  UpdateStatus s;
  s.state = UpdateState::ready;
  s.version = std::move(version);
  s.notes = std::move(notes);
  s.size = size;
  return s;
}

UpdateStatus UpdateStatus::installing(std::string version) {
  UpdateStatus s;
  s.state = UpdateState::installing;
  s.version = std::move(version);
  return s;
}

UpdateStatus UpdateStatus::failed(std::string version, UpdateProblem problem, std::int64_t checked) {
  UpdateStatus s;
  s.state = UpdateState::failed;
  s.version = std::move(version);
  s.problem = problem;
  s.checked = checked;
  return s;
}

std::string_view state_word(UpdateState state) {
  switch (state) {
    case UpdateState::unavailable:
      return "unavailable";
    case UpdateState::idle:
      return "idle";
    case UpdateState::checking:
      return "checking";
    case UpdateState::check_failed:
      return "check_failed";
    case UpdateState::found:
      return "found";
    case UpdateState::downloading:
      return "downloading";
    case UpdateState::ready:
      return "ready";
    case UpdateState::installing:
      return "installing";
    case UpdateState::failed:
      return "failed";
  }
  return "unavailable";
}

std::string_view problem_word(UpdateProblem problem) {
  switch (problem) {
    case UpdateProblem::not_tarnos:
      return "not_tarnos";
    case UpdateProblem::no_install:
      return "no_install";
    case UpdateProblem::cant_replace:
      return "cant_replace";
  }
  return "no_install";
}

namespace {

nlohmann::ordered_json ordered(const UpdateStatus& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["state"] = state_word(s.state);
  using S = UpdateState;
  const S st = s.state;
  bool has_checked = st == S::idle || st == S::check_failed || st == S::failed;
  bool has_version = st == S::found || st == S::downloading || st == S::ready || st == S::installing || st == S::failed;
  bool has_notes = st == S::found || st == S::downloading || st == S::ready;
  if (has_checked && st != S::failed) o["checked"] = s.checked;
  if (has_version) o["version"] = s.version;
  if (has_notes) {
    nlohmann::ordered_json notes = nlohmann::ordered_json::object();
    for (const auto& [lang, lines] : s.notes) notes[lang] = lines;
    o["notes"] = std::move(notes);
  }
  if (st == S::found || st == S::ready) o["size"] = s.size;
  if (st == S::downloading) {
    o["received"] = s.received;
    o["total"] = s.total;
  }
  if (st == S::failed) {
    o["problem"] = problem_word(s.problem);
    o["checked"] = s.checked;
  }
  return o;
}

}  // namespace

void to_json(nlohmann::json& out, const UpdateStatus& status) { out = nlohmann::json::parse(ordered(status).dump()); }

std::string update_status_json(const UpdateStatus& status) { return ordered(status).dump(); }

}  // namespace tarno::app::updates
