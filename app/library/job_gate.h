// The exclusive job gate's two questions: may a whole-library job start now
// (exclusive_job_check, takes nothing), and take it for one kind of job
// (exclusive_job_enter), answering a hold that frees the gate when dropped.
//
//   auto held = exclusive_job_enter(gate, ExclusiveGateRecord::kLibraryOperation);
//   if (!held) return tl::unexpected(held.error());
//   ... whole-library work ...        // ~GateHold frees the gate if it still holds this kind
#pragma once

#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "app/ipc/ipc_error.h"
#include "app/library/state.h"

namespace tarno::app::library {

// A taken gate. Dropping it clears the gate's kind only when the gate still
// holds this hold's kind: a kind someone else set meanwhile is left alone.
class GateHold {
 public:
  GateHold(std::shared_ptr<ExclusiveGateRecord> gate, std::uint8_t kind) : gate_(std::move(gate)), kind_(kind) {}
  GateHold(GateHold&& other) noexcept : gate_(std::move(other.gate_)), kind_(other.kind_) {}
  GateHold& operator=(GateHold&&) = delete;
  GateHold(const GateHold&) = delete;
  ~GateHold() { release(); }
  void release();

 private:
  std::shared_ptr<ExclusiveGateRecord> gate_;
  std::uint8_t kind_;
};

// Refusals, all class "conflict", in this order: "application is shutting
// down"; the holding kind's text ("another folder adoption is running"
// adopt_running, "metadata embedding is already running" embed_meta_running,
// "a move is running" move_running, "another library operation is running");
// "an export is running" export_running.
[[nodiscard]] tl::expected<void, ipc::IpcError> exclusive_job_check(ExclusiveJobGate& gate);
// The same refusals; on success the gate holds `kind` until the hold is dropped.
[[nodiscard]] tl::expected<GateHold, ipc::IpcError> exclusive_job_enter(ExclusiveJobGate& gate, std::uint8_t kind);

}  // namespace tarno::app::library
