// Writing the library's metadata into the book files: the plan (how many
// files a selection holds and how many can take metadata), the job that
// rewrites them one by one on a thread of its own while it holds the
// exclusive job gate, and its status, cancel and dismiss commands.
//
//   idle --books_embed_metadata--> running --last file / cancel--> done | cancelled
//        <------------------------- books_embed_dismiss ----------------------'
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "app/books/state.h"
#include "app/ipc/invocation.h"

namespace tarno::app::edit {

[[nodiscard]] std::span<const ipc::CommandRow> embed_command_rows();

// The status JSON: {"phase","total","done","updatedFiles","updatedBooks",
// "skippedDrm","skippedUnsupported","skippedMissing","skippedTooLarge",
// "failed","endedAt"?}.
[[nodiscard]] nlohmann::json embed_status_json(const books::EmbedMetaStatus& status);

// Drops a finished job's status when the open library is closed or replaced,
// sending "embed-metadata" with null; a running job's status stays.
void library_switch_reset_embed(ipc::App& app);

}  // namespace tarno::app::edit
