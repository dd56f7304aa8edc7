// The reader's per-book side files for books outside the library: one
// compact JSON array per book in the data folder's "reader-annotations" and
// "reader-bookmarks" folders, named "<book key>.json". Each kind has one
// process-wide lock held across a read-modify-write; files are replaced
// atomically. A file that does not parse is never read as empty and then
// overwritten: a change moves it aside under a time-stamped name first and
// is refused, so the user learns of it and the next change starts anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/ipc_error.h"

namespace tarno::app::reader {

enum class AnnotationColor : unsigned char { amber, sage, slate, rose };
enum class AnnotationSource : unsigned char { reader, kobo, kindle, koreader, pocketbook };

struct ReaderAnnotation {
  std::int64_t id = 0;
  std::optional<std::string> cfi;
  std::string text_excerpt;
  std::string context_before;
  std::string context_after;
  AnnotationColor color = AnnotationColor::amber;
  std::string note;
  std::string chapter;
  AnnotationSource source = AnnotationSource::reader;
  std::string created_at;
  std::string updated_at;
};

struct ReaderBookmark {
  std::string cfi;
  double fraction = 0;
  std::string excerpt;
  std::string created_at;
};

// Keys in the documented order; "cfi" left out when absent.
[[nodiscard]] nlohmann::ordered_json annotation_json(const ReaderAnnotation& a);
[[nodiscard]] nlohmann::ordered_json bookmark_json(const ReaderBookmark& b);
[[nodiscard]] std::optional<AnnotationColor> annotation_color_from(std::string_view text);

// A side file's content: the list, or "malformed" when the file exists but
// does not hold a valid list.
template <class T>
struct SideList {
  std::vector<T> items;
  bool malformed = false;
};

[[nodiscard]] std::filesystem::path annotation_file_path(const std::filesystem::path& data_dir, std::string_view key);
[[nodiscard]] std::filesystem::path bookmark_file_path(const std::filesystem::path& data_dir, std::string_view key);
[[nodiscard]] SideList<ReaderAnnotation> annotation_file_read(const std::filesystem::path& data_dir,
                                                              std::string_view key);
[[nodiscard]] SideList<ReaderBookmark> bookmark_file_read(const std::filesystem::path& data_dir, std::string_view key);
[[nodiscard]] tl::expected<void, ipc::IpcError> annotation_file_write(const std::filesystem::path& data_dir,
                                                                      std::string_view key,
                                                                      const std::vector<ReaderAnnotation>& list);
[[nodiscard]] tl::expected<void, ipc::IpcError> bookmark_file_write(const std::filesystem::path& data_dir,
                                                                    std::string_view key,
                                                                    const std::vector<ReaderBookmark>& list);
// Renames a malformed side file to "<name>.unreadable-<UTC stamp>" and
// answers the refusal that tells the user where it went.
[[nodiscard]] ipc::IpcError side_file_set_aside(const std::filesystem::path& file);

std::mutex& annotation_store_lock();
std::mutex& bookmark_store_lock();

// Texts as the annotation store keeps them.
[[nodiscard]] std::string annotation_text_clip(std::string_view text, std::size_t n);
[[nodiscard]] std::string annotation_text_clean(std::string_view text);
[[nodiscard]] std::string text_collapse_whitespace(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" with a real calendar date.
[[nodiscard]] bool is_utc_timestamp(std::string_view text);

}  // namespace tarno::app::reader
