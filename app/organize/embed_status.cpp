#include "app/organize/embed_status.h"

namespace tarno::app::organize {

std::string_view embed_phase_word(EmbedPhase phase) {
  switch (phase) {
    case EmbedPhase::running: return "running";
    case EmbedPhase::done: return "done";
    case EmbedPhase::cancelled: return "cancelled";
  }
  return "running";
}

nlohmann::ordered_json embed_meta_status_json(const EmbedMetaStatus& s) {
  nlohmann::ordered_json out;
  out["phase"] = embed_phase_word(s.phase);
  out["total"] = s.total;
  out["done"] = s.done;
  out["updatedFiles"] = s.updated_files;
  out["updatedBooks"] = s.updated_books;
  out["skippedDrm"] = s.skipped_drm;
  out["skippedUnsupported"] = s.skipped_unsupported;
  out["skippedMissing"] = s.skipped_missing;
  out["skippedTooLarge"] = s.skipped_too_large;
  out["failed"] = s.failed;
  if (s.ended_at) out["endedAt"] = *s.ended_at;
  return out;
}

}  // namespace tarno::app::organize
