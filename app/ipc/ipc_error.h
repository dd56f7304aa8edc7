// IpcError: the one failure value of IPC commands, job records and event
// payloads: a class (IpcErrorCode), a diagnostic text, and an optional exact
// reason (IpcErrorDetail) that the pages turn into a translated sentence.
// Also the mapping of a library store error code onto class and reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarno::app::ipc {

using Json = nlohmann::json;

// The six classes, each written as its word ("invalid_request", ...).
enum class IpcErrorCode : std::uint8_t { invalid_request, not_found, conflict, disk_full, read_only, internal };

// The exact reasons, each written as its snake_case word ("data_dir_unavailable").
// The order is the declaration order of the words; do not reorder.
enum class IpcErrorDetail : std::uint8_t {
  DataDirUnavailable,
  ReaderNotFound,
  ReaderForbidden,
  ReaderTooLarge,
  ReaderCorrupt,
  ReaderUnsupported,
  ReaderDrm,
  ReaderIo,
  ReaderSessionUnknown,
  ReaderWindowFailed,
  ReaderLinkRefused,
  LibraryNotFound,
  LibraryNotALibrary,
  LibraryNotEmpty,
  LibraryLocked,
  LibraryReadOnly,
  LibraryNewerVersion,
  LibraryCorrupt,
  LibraryForeign,
  LibraryIo,
  LibraryBackupNotFound,
  LibraryNotOpen,
  MoveOverlaps,
  MoveNotEmpty,
  MoveNotAFolder,
  MoveRunning,
  MoveMismatch,
  MoveNoOldCopy,
  MoveImportRunning,
  MoveNotSameLibrary,
  CalibreNotFound,
  CalibreNotCalibre,
  CalibreDamaged,
  CalibreBusy,
  CalibreTooLarge,
  CalibreIo,
  CalibreInsideLibrary,
  CalibreMigrationOpen,
  CoverTooBig,
  CoverUnsupported,
  CoverDamaged,
  CoverTooManyPixels,
  ExportInsideLibrary,
  ExportNotAFolder,
  ExportFolderGone,
  ExportPathTooLong,
  ExportRunning,
  DeviceOtherDrive,
  DeviceSending,
  DeviceImporting,
  ReaderHoldsLibrary,
  ImportOpen,
  ReaderNoRoom,
  DeviceNoRoom,
  DeviceGone,
  DeviceLocked,
  DeviceHeld,
  DeviceStorageGone,
  DeviceUnfinished,
  AddonOff,
  SyncNotSetUp,
  SyncRunning,
  SyncSignInRefused,
  SyncSignInTimedOut,
  SyncSignInFailed,
  SyncKeychain,
  SyncUnreachable,
  KindleRunning,
  KindleNotReady,
  VoiceNoSource,
  VoiceUnsupported,
  VoiceOffline,
  VoiceRedirect,
  VoiceBadFile,
  VoiceRefused,
  VoiceBusy,
  VoiceUpdateSlow,
  VoiceUpdateUnchecked,
  VoiceUpdateKept,
  VoiceUpdateLater,
  TidyStale,
  EmbedMetaRunning,
  AdoptRunning,
};

inline constexpr std::size_t kIpcErrorDetailCount = 83;

struct IpcError {
  IpcErrorCode code = IpcErrorCode::internal;
  std::string message;
  std::optional<IpcErrorDetail> detail;

  bool operator==(const IpcError&) const = default;
};

[[nodiscard]] std::string_view code_word(IpcErrorCode code);
[[nodiscard]] std::string_view detail_word(IpcErrorDetail detail);
// The reason whose word is `word`; nullopt for any other text.
[[nodiscard]] std::optional<IpcErrorDetail> detail_from_word(std::string_view word);

// Short forms for the common classes without a reason.
[[nodiscard]] IpcError internal_error(std::string message);
[[nodiscard]] IpcError invalid_request(std::string message);

// JSON value forms: {"code", "message", "detail"} with "detail" left out when
// absent (never null); a lone reason is its bare word.
void to_json(Json& out, const IpcError& error);
void to_json(Json& out, IpcErrorDetail detail);
void to_json(Json& out, IpcErrorCode code);

// JSON text forms; members in the order code, message, detail.
[[nodiscard]] std::string ipc_error_text(const IpcError& error);
[[nodiscard]] std::string detail_text(IpcErrorDetail detail);  // "\"word\""

// Writes member `name` of a command answer record: the error object, or null
// when absent (such members are never left out of command answers). Event
// payloads instead leave an absent error out: use `if (e) record[name] = *e;`.
void ipc_error_serialize_entry(Json& record, std::string_view name, const std::optional<IpcError>& error);

// Turns a library store failure into an IpcError: class and reason are chosen
// by the dotted code text ("library.locked"); the message is the library
// error's display text. A code the table does not know gives class internal
// without reason. Never fails.
[[nodiscard]] IpcError ipc_error_from_library(std::string_view code, std::string display_text);
// Same, for a library failure carried as base::Error whose message is its display text.
[[nodiscard]] IpcError ipc_error_from_library(const base::Error& error);

}  // namespace tarno::app::ipc
