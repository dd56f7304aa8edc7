#include "app/ipc/ipc_error.h"

#include <array>

namespace tarno::app::ipc {
namespace {

constexpr std::array<std::string_view, 6> kCodeWords = {"invalid_request", "not_found", "conflict",
                                                        "disk_full",       "read_only", "internal"};

// Indexed by IpcErrorDetail: the one table both writers use.
constexpr std::array<std::string_view, kIpcErrorDetailCount> kDetailWords = {
    "data_dir_unavailable",
    "reader_not_found",
    "reader_forbidden",
    "reader_too_large",
    "reader_corrupt",
    "reader_unsupported",
    "reader_drm",
    "reader_io",
    "reader_session_unknown",
    "reader_window_failed",
    "reader_link_refused",
    "library_not_found",
    "library_not_a_library",
    "library_not_empty",
    "library_locked",
    "library_read_only",
    "library_newer_version",
    "library_corrupt",
    "library_foreign",
    "library_io",
    "library_backup_not_found",
    "library_not_open",
    "move_overlaps",
    "move_not_empty",
    "move_not_a_folder",
    "move_running",
    "move_mismatch",
    "move_no_old_copy",
    "move_import_running",
    "move_not_same_library",
    "calibre_not_found",
    "calibre_not_calibre",
    "calibre_damaged",
    "calibre_busy",
    "calibre_too_large",
    "calibre_io",
    "calibre_inside_library",
    "calibre_migration_open",
    "cover_too_big",
    "cover_unsupported",
    "cover_damaged",
    "cover_too_many_pixels",
    "export_inside_library",
    "export_not_a_folder",
    "export_folder_gone",
    "export_path_too_long",
    "export_running",
    "device_other_drive",
    "device_sending",
    "device_importing",
    "reader_holds_library",
    "import_open",
    "reader_no_room",
    "device_no_room",
    "device_gone",
    "device_locked",
    "device_held",
    "device_storage_gone",
    "device_unfinished",
    "addon_off",
    "sync_not_set_up",
    "sync_running",
    "sync_sign_in_refused",
    "sync_sign_in_timed_out",
    "sync_sign_in_failed",
    "sync_keychain",
    "sync_unreachable",
    "kindle_running",
    "kindle_not_ready",
    "voice_no_source",
    "voice_unsupported",
    "voice_offline",
    "voice_redirect",
    "voice_bad_file",
    "voice_refused",
    "voice_busy",
    "voice_update_slow",
    "voice_update_unchecked",
    "voice_update_kept",
    "voice_update_later",
    "tidy_stale",
    "embed_meta_running",
    "adopt_running",
};

struct LibraryMapping {
  std::string_view code;
  IpcErrorCode klass;
  std::optional<IpcErrorDetail> detail;
};

using C = IpcErrorCode;
using D = IpcErrorDetail;

// Keyed by code text, so a converter's own code equal to one of these maps
// like it. Every other code is internal without reason.
constexpr LibraryMapping kLibraryMap[] = {
    {"library.not_found", C::not_found, D::LibraryNotFound},
    {"library.not_a_library", C::not_found, D::LibraryNotALibrary},
    {"library.not_empty", C::conflict, D::LibraryNotEmpty},
    {"library.locked", C::conflict, D::LibraryLocked},
    {"library.read_only", C::read_only, D::LibraryReadOnly},
    {"library.newer_version", C::read_only, D::LibraryNewerVersion},
    {"library.corrupt", C::internal, D::LibraryCorrupt},
    {"library.foreign", C::invalid_request, D::LibraryForeign},
    {"library.disk_full", C::disk_full, std::nullopt},
    {"library.io", C::internal, D::LibraryIo},
    {"library.backup_not_found", C::not_found, D::LibraryBackupNotFound},
    {"library.book_not_found", C::not_found, std::nullopt},
    {"library.invalid", C::invalid_request, std::nullopt},
    {"library.busy", C::conflict, std::nullopt},
    {"library.cover_too_big", C::invalid_request, D::CoverTooBig},
    {"library.cover_unsupported", C::invalid_request, D::CoverUnsupported},
    {"library.cover_damaged", C::invalid_request, D::CoverDamaged},
    {"library.cover_too_many_pixels", C::invalid_request, D::CoverTooManyPixels},
    {"export.inside_library", C::invalid_request, D::ExportInsideLibrary},
    {"export.not_a_folder", C::invalid_request, D::ExportNotAFolder},
    {"export.folder_gone", C::not_found, D::ExportFolderGone},
    {"export.path_too_long", C::invalid_request, D::ExportPathTooLong},
    {"export.disk_full", C::disk_full, std::nullopt},
    {"export.denied", C::read_only, std::nullopt},
};

}  // namespace

std::string_view code_word(IpcErrorCode code) { return kCodeWords[static_cast<std::size_t>(code)]; }

std::string_view detail_word(IpcErrorDetail detail) { return kDetailWords[static_cast<std::size_t>(detail)]; }

std::optional<IpcErrorDetail> detail_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kDetailWords.size(); ++i)
    if (kDetailWords[i] == word) return static_cast<IpcErrorDetail>(i);
  return std::nullopt;
}

IpcError internal_error(std::string message) { return {IpcErrorCode::internal, std::move(message), {}}; }
IpcError invalid_request(std::string message) { return {IpcErrorCode::invalid_request, std::move(message), {}}; }

void to_json(Json& out, IpcErrorCode code) { out = std::string(code_word(code)); }
void to_json(Json& out, IpcErrorDetail detail) { out = std::string(detail_word(detail)); }

void to_json(Json& out, const IpcError& error) {
  out = Json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  if (error.detail) out["detail"] = *error.detail;
}

std::string ipc_error_text(const IpcError& error) {
  // Written by hand to keep the member order code, message, detail.
  std::string out = "{\"code\":";
  out += Json(error.code).dump();
  out += ",\"message\":";
  out += Json(error.message).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (error.detail) {
    out += ",\"detail\":";
    out += detail_text(*error.detail);
  }
  out += '}';
  return out;
}

std::string detail_text(IpcErrorDetail detail) { return Json(detail).dump(); }

void ipc_error_serialize_entry(Json& record, std::string_view name, const std::optional<IpcError>& error) {
  record[std::string(name)] = error ? Json(*error) : Json(nullptr);
}

IpcError ipc_error_from_library(std::string_view code, std::string display_text) {
  for (const LibraryMapping& m : kLibraryMap)
    if (m.code == code) return {m.klass, std::move(display_text), m.detail};
  return internal_error(std::move(display_text));
}

IpcError ipc_error_from_library(const base::Error& error) { return ipc_error_from_library(error.code, error.message); }

}  // namespace tarno::app::ipc
