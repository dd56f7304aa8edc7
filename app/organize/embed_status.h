// The embed-metadata job's status record and its JSON form for the web UI:
// the phase word, the nine counters (never left out) and the end time, which
// only a finished or cancelled job has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarno::app::organize {

enum class EmbedPhase : std::uint8_t { running, done, cancelled };
[[nodiscard]] std::string_view embed_phase_word(EmbedPhase phase);

struct EmbedMetaStatus {
  EmbedPhase phase = EmbedPhase::running;
  std::uint32_t total = 0;
  std::uint32_t done = 0;
  std::uint32_t updated_files = 0;
  std::uint32_t updated_books = 0;
  std::uint32_t skipped_drm = 0;
  std::uint32_t skipped_unsupported = 0;
  std::uint32_t skipped_missing = 0;
  std::uint32_t skipped_too_large = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> ended_at;  // ISO-8601 UTC with milliseconds
};

// Keys in the order phase, total, done, updatedFiles, updatedBooks,
// skippedDrm, skippedUnsupported, skippedMissing, skippedTooLarge, failed,
// endedAt (only with an end time).
[[nodiscard]] nlohmann::ordered_json embed_meta_status_json(const EmbedMetaStatus& status);

}  // namespace tarno::app::organize
