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

}  // namespace

std::optional<IpcError> ExclusiveGateRecord::refusal_locked() const {
  if (closing_) return IpcError{IpcErrorCode::conflict, "application is shutting down", std::nullopt};
  if (kind_ != kNoJob && kind_ < std::size(kKindRefusals)) {
    const KindRefusal& r = kKindRefusals[kind_];
    return IpcError{IpcErrorCode::conflict, r.message, r.detail};
  }
  if (exports_ > 0) return IpcError{IpcErrorCode::conflict, "an export is running", IpcErrorDetail::ExportRunning};
  return std::nullopt;
}

std::optional<IpcError> ExclusiveGateRecord::refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_locked();
}

std::optional<IpcError> ExclusiveGateRecord::enter(std::uint8_t kind) {
  std::lock_guard lock(mutex_);
  if (auto r = refusal_locked()) return r;
  kind_ = kind;
  count_ = 1;
  return std::nullopt;
}

void ExclusiveGateRecord::leave(std::uint8_t kind) {
  std::lock_guard lock(mutex_);
  if (kind_ == kind) {
    kind_ = kNoJob;
    count_ = 0;
  }
}

void ExclusiveGateRecord::mark_held(std::uint8_t kind) {
  std::lock_guard lock(mutex_);
  kind_ = kind;
  count_ = 1;
}

std::uint8_t ExclusiveGateRecord::kind() const {
  std::lock_guard lock(mutex_);
  return kind_;
}

std::uint32_t ExclusiveGateRecord::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool ExclusiveGateRecord::running(std::uint8_t kind) const {
  std::lock_guard lock(mutex_);
  return kind_ == kind && count_ > 0;
}

bool ExclusiveGateRecord::idle() const {
  std::lock_guard lock(mutex_);
  return kind_ == kNoJob || count_ == 0;
}

bool ExclusiveGateRecord::closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

bool ExclusiveGateRecord::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool ExclusiveGateRecord::shutting_down() const {
  std::lock_guard lock(mutex_);
  return closing_ || stopping_;
}

void ExclusiveGateRecord::set_closing() {
  std::lock_guard lock(mutex_);
  closing_ = true;
}

void ExclusiveGateRecord::close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  stopping_ = true;
}

void GateHold::release() {
  if (!gate_) return;
  gate_->leave(kind_);
  gate_.reset();
}

tl::expected<void, IpcError> exclusive_job_check(ExclusiveJobGate& gate) {
  if (auto r = gate.gate->refusal()) return tl::unexpected(std::move(*r));
  return {};
}

tl::expected<GateHold, IpcError> exclusive_job_enter(ExclusiveJobGate& gate, std::uint8_t kind) {
  if (auto r = gate.gate->enter(kind)) return tl::unexpected(std::move(*r));
  return GateHold(gate.gate, kind);
}

}  // namespace tarno::app::library
