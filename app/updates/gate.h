// The running-job gate asked before a restart for an update: is a job running
// that the restart would cut off, and which? Feature modules register one
// probe per kind of long job at start-up; the gate asks them in order and
// names the first that answers. It only reads: it starts, stops and reserves
// nothing. Also the restart commands' answer, `RestartOutcome`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::updates {

// The first running job found: its kind word ("send", "add_on", "import",
// "calibre", "move", "adopt", "embed_meta", "conversion", "export",
// "comic_optimize", "kindle", "audiobook", ...) and, for a send, the device name.
struct RunningJob {
  std::string kind;
  std::optional<std::string> device;

  bool operator==(const RunningJob&) const = default;
};

// One kind of job: answers the running job of that kind, or nullopt. A probe
// takes its feature's lock only for the read and never two locks at once.
using JobProbe = std::function<std::optional<RunningJob>(ipc::App&)>;

// Probe order, so that the most specific notice wins: send, add-on jobs,
// import, calibre migration, the exclusive library jobs (move, adopt,
// metadata embedding), then conversion, export, comic optimiser, Kindle,
// audiobook. Kinds whose state is not registered are skipped by their probe.
[[nodiscard]] std::optional<RunningJob> running_job(ipc::App& app);

struct RestartOutcome {
  std::optional<RunningJob> job;  // nullopt: restarting
};

// {"outcome":"restarting"} or {"outcome":"job_running","job":{"kind":...,"device":...}}.
[[nodiscard]] std::string restart_outcome_serialize(const RestartOutcome& outcome);
[[nodiscard]] nlohmann::json restart_outcome_json(const RestartOutcome& outcome);

}  // namespace tarno::app::updates
