// The import commands of the main window: start, status, pause, resume, the
// open panel, the report of what did not simply go in, cancel, dismiss and
// dismissing the dropped-paths notice. All answer the import status (the
// report its own record) and refuse every window but "main".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/invocation.h"
#include "app/ipc/ipc_error.h"
#include "app/library/import_status.h"

namespace tarno::app::library {

// The command rows of this feature (all asynchronous).
[[nodiscard]] std::span<const ipc::CommandRow> library_command_rows();

inline constexpr std::size_t kReportLimit = 2000;
inline constexpr std::size_t kMaxImportPaths = 100'000;
inline constexpr std::size_t kMaxPathBytes = 4096;

struct ImportReportItem {
  std::string path;
  std::string outcome;
  std::optional<std::string> code;
  std::optional<std::int64_t> book_id;
  std::optional<std::int64_t> probable_duplicate_of;
};
struct ImportReport {
  std::vector<ImportReportItem> items;
  std::uint32_t total = 0;
};
void to_json(nlohmann::json& out, const ImportReportItem& item);
void to_json(nlohmann::json& out, const ImportReport& report);

// The blocking parts, callable without a window.
[[nodiscard]] tl::expected<ImportReport, ipc::IpcError> import_report_read(ipc::App& app);
[[nodiscard]] tl::expected<ImportStatus, ipc::IpcError> import_cancel_apply(ipc::App& app);
[[nodiscard]] tl::expected<ImportStatus, ipc::IpcError> import_dismiss_apply(ipc::App& app);
[[nodiscard]] tl::expected<ImportStatus, ipc::IpcError> import_dismiss_dropped_apply(ipc::App& app);
[[nodiscard]] tl::expected<ImportStatus, ipc::IpcError> import_resume_apply(ipc::App& app);

// "invalid_request" "absolute paths expected" unless every path is 1 to 4096
// bytes, begins with "/" and there are at most 100000.
[[nodiscard]] tl::expected<void, ipc::IpcError> import_paths_check(const std::vector<std::string>& paths);

// The open panel's one filter.
inline constexpr std::string_view kPanelFilterName = "EPUB, FB2, PDF, MOBI, AZW3, TXT";
[[nodiscard]] const std::vector<std::string>& panel_extensions();

}  // namespace tarno::app::library
