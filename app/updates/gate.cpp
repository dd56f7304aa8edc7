#include "app/updates/gate.h"

#include "app/ipc/app.h"
#include "app/updates/state.h"

namespace tarno::app::updates {
namespace {

nlohmann::ordered_json ordered(const RestartOutcome& outcome) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  if (!outcome.job) {
    o["outcome"] = "restarting";
    return o;
  }
  o["outcome"] = "job_running";
  nlohmann::ordered_json job = nlohmann::ordered_json::object();
  job["kind"] = outcome.job->kind;
  if (outcome.job->device) job["device"] = *outcome.job->device;
  o["job"] = std::move(job);
  return o;
}

}  // namespace

std::optional<RunningJob> running_job(ipc::App& app) {
  // The probes are wiring, fixed before any command runs: read without the lock.
  for (const JobProbe& probe : updates_state(app).job_probes)
    if (probe)
      if (auto job = probe(app)) return job;
  return std::nullopt;
}

std::string restart_outcome_serialize(const RestartOutcome& outcome) { return ordered(outcome).dump(); }

nlohmann::json restart_outcome_json(const RestartOutcome& outcome) {
  return nlohmann::json::parse(ordered(outcome).dump());
}

}  // namespace tarno::app::updates
