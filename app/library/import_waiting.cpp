// Import waiting list: lenient reading of the file the last run left.

#include "app/library/import_waiting.h"

#include <cstdio>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "base/atomic_file.h"
#include "app/ipc/app.h"
#include "app/library/import_flow.h"
#include "app/library/import_status.h"
#include "app/library/state.h"

namespace tarno::app::library {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The file is bounded by the list's own limit: 100,000 paths of at most a
// few kilobytes each; anything larger is not a file this program wrote.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

std::string utf8_lossy(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))).toUTF8String(out);
  return out;
}

// One line: adds to `content`, or answers false for a line to skip.
bool read_line(std::string_view line, WaitingFileContent& content) {
  Json value = Json::parse(line.begin(), line.end(), nullptr, false);
  if (!value.is_object() || value.size() != 1) return false;
  if (auto path = value.find("path"); path != value.end()) {
    if (!path->is_string()) return false;
    if (content.paths.size() < WaitingList::kLimit)
      content.paths.push_back(path->get<std::string>());
    else
      ++content.dropped;
    return true;
  }
  if (auto dropped = value.find("dropped"); dropped != value.end()) {
    if (!dropped->is_number_unsigned()) return false;
    content.dropped += dropped->get<std::uint64_t>();
    return true;
  }
  return false;
}

}  // namespace

WaitingFileContent import_waiting_parse(std::string_view raw) {
  // Converted in one piece: a damaged byte never splits or joins lines, as
  // U+FFFD holds no line feed.
  const std::string text = utf8_lossy(raw);
  WaitingFileContent content;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!read_line(line, content)) ++content.skipped_lines;
  }
  return content;
}

void import_waiting_restore(ipc::App& app, const fs::path& data_dir, bool data_dir_ready) {
  auto* imports = app.states().find<ImportState>();
  if (!imports) return;
  std::optional<fs::path> file;
  WaitingFileContent content;
  if (data_dir_ready) {
    file = data_dir / kWaitingFileName;
    if (auto text = base::read_file(*file, kMaxFileBytes)) content = import_waiting_parse(*text);
  }
  if (content.skipped_lines)
    std::fprintf(stderr, "waiting imports: %llu damaged lines skipped\n",
                 static_cast<unsigned long long>(content.skipped_lines));
  imports->with_waiting([&](WaitingList& waiting) {
    waiting.paths = std::move(content.paths);
    waiting.file = std::move(file);
    waiting.dropped = content.dropped;
  });
  imports->drain_running.store(false);
  import_status_publish(app, import_status_snapshot(*imports), true);
}

}  // namespace tarno::app::library
