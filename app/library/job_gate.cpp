#include "app/library/job_gate.h"

#include <mutex>

namespace tarno::app::library {
namespace {

using ipc::IpcError;
using ipc::IpcErrorCode;
using ipc::IpcErrorDetail;

struct KindRefusal {
  const char* message;
  std::optional<IpcErrorDetail> detail;
};

// Indexed by the gate's job kinds.
const KindRefusal kKindRefusals[] = {
    {"another folder adoption is running", IpcErrorDetail::AdoptRunning},
    {"metadata embedding is already running", IpcErrorDetail::EmbedMetaRunning},
    {"a move is running", IpcErrorDetail::MoveRunning},
    {"another library operation is running", std::nullopt},
};

// REQUIRES: the gate's lock is held.
std::optional<IpcError> refusal(const ExclusiveGateRecord& gate) {
  if (gate.closing) return IpcError{IpcErrorCode::conflict, "application is shutting down", std::nullopt};
  if (gate.kind != ExclusiveGateRecord::kNoJob && gate.kind < std::size(kKindRefusals)) {
    const KindRefusal& r = kKindRefusals[gate.kind];
    return IpcError{IpcErrorCode::conflict, r.message, r.detail};
  }
  if (gate.exports > 0) return IpcError{IpcErrorCode::conflict, "an export is running", IpcErrorDetail::ExportRunning};
  return std::nullopt;
}

}  // namespace

void GateHold::release() {
  if (!gate_) return;
  std::lock_guard lock(gate_->mutex);
  if (gate_->kind == kind_) {
    gate_->kind = ExclusiveGateRecord::kNoJob;
    gate_->count = 0;
  }
  gate_.reset();
}

tl::expected<void, IpcError> exclusive_job_check(ExclusiveJobGate& gate) {
  std::lock_guard lock(gate.gate->mutex);
  if (auto r = refusal(*gate.gate)) return tl::unexpected(std::move(*r));
  return {};
}

tl::expected<GateHold, IpcError> exclusive_job_enter(ExclusiveJobGate& gate, std::uint8_t kind) {
  std::lock_guard lock(gate.gate->mutex);
  if (auto r = refusal(*gate.gate)) return tl::unexpected(std::move(*r));
  gate.gate->kind = kind;
  gate.gate->count = 1;
  return GateHold(gate.gate, kind);
}

}  // namespace tarno::app::library
