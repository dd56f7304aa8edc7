// Settling voice model updates once per start: for each engine kind whose
// previous version still waits beside the new one (".<id>.old"), keep the
// new version or bring the previous one back by their speed records, then
// clear leftovers of interrupted removals (".<id>.removed") and downloads
// (".<id>.part"). Runs on a thread of its own; nobody waits for it.
//
//   voice_update_settle_start(data_dir);   // at start-up
//
// Everything the pass touches lies inside "<data>/voices": folder names are
// fixed, and a folder, marker file or model file that is a link is never
// followed (it is reported on standard error and left alone or counted as
// absent).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/voices/catalogue.h"
#include "app/voices/check_record.h"
#include "app/voices/state.h"

namespace tarno::app::voices {

// The outcome words the settings window shows.
inline constexpr const char* kUpdateSlow = "voice_update_slow";
inline constexpr const char* kUpdateUnchecked = "voice_update_unchecked";
inline constexpr const char* kUpdateKept = "voice_update_kept";
inline constexpr const char* kUpdateLater = "voice_update_later";

// What a settling pass needs from outside; tests replace each.
struct SettleHooks {
  // Measures the model in the folder with the test paragraph of the kind;
  // only verdict and factor of the answer are used. This build starts no
  // neural voice worker, so by default the engine cannot open: "failed".
  std::function<CheckRecord(std::size_t kind, const std::filesystem::path& folder)> measure;
  // Stops the kind's running voice worker so it lets go of the model files.
  std::function<void(std::size_t kind)> release_worker;
  // Tells the settings window the kind's voice status changed; called with
  // the kind's slot locked.
  std::function<void(std::size_t kind)> publish;
  // rename(2): 0 or the error number.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::uint64_t()> now_ms;                    // wall clock, ms since the Unix epoch
  std::function<void(const std::string& line)> diagnostic;  // one line on standard error
};

// The hooks of a real start.
[[nodiscard]] SettleHooks default_settle_hooks();

struct SettleInput {
  std::filesystem::path voices_dir;  // "<data folder>/voices"
  const VoiceCatalogue* catalogue = nullptr;
  std::string identity;  // computer_identity()
  VoiceRecords* records = nullptr;
  SettleHooks hooks;
};

// The pass over every engine kind, tarno first, kokoro last.
// REQUIRES: catalogue, records and every hook set.
void voice_update_settle(const SettleInput& input);

// Starts the pass on an unnamed detached thread with the real catalogue,
// identity, records and hooks. A thread that cannot start is reported on
// standard error.
void voice_update_settle_start(const std::filesystem::path& data_dir);

// The decision between a new version and the previous one.
//   new_check: none when unchecked (no record, a carried-over or failed one);
//   old_check: the previous version's record (measured, when it was).
// Answers none to keep the new version, else the roll-back word.
[[nodiscard]] std::optional<std::string> update_decision(const std::optional<CheckRecord>& new_check,
                                                         const std::optional<CheckRecord>& old_check,
                                                         double needed_speed);

}  // namespace tarno::app::voices
