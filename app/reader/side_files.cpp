#include "app/reader/side_files.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/time.h"
#include "bookserve/text.h"

namespace tarno::app::reader {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using bookserve::utf8_append;
using bookserve::utf8_decode_at;

constexpr std::string_view kColors[] = {"amber", "sage", "slate", "rose"};
constexpr std::string_view kSources[] = {"reader", "kobo", "kindle", "koreader", "pocketbook"};

bool invisible(char32_t c) {
  return c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

std::optional<std::string> read_text(const fs::path& file, bool& exists) {
  auto text = base::read_file(file, 64u << 20);
  exists = text || text.error().code != "io.not_found";
  if (!text) return std::nullopt;
  return std::move(*text);
}

const std::string& text_at(const Json& o, const char* key) {
  const Json& v = o.at(key);
  if (!v.is_string()) throw std::invalid_argument(key);
  return v.get_ref<const std::string&>();
}

ReaderAnnotation annotation_from(const Json& o) {
  if (!o.is_object()) throw std::invalid_argument("element");
  ReaderAnnotation a;
  const Json& id = o.at("id");
  if (!id.is_number_integer()) throw std::invalid_argument("id");
  a.id = id.get<std::int64_t>();
  if (auto it = o.find("cfi"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("cfi");
    a.cfi = it->get<std::string>();
  }
  a.text_excerpt = text_at(o, "textExcerpt");
  a.context_before = text_at(o, "contextBefore");
  a.context_after = text_at(o, "contextAfter");
  const auto color = annotation_color_from(text_at(o, "color"));
  if (!color) throw std::invalid_argument("color");
  a.color = *color;
  a.note = text_at(o, "note");
  a.chapter = text_at(o, "chapter");
  const std::string& source = text_at(o, "source");
  const auto s = std::find(std::begin(kSources), std::end(kSources), source);
  if (s == std::end(kSources)) throw std::invalid_argument("source");
  a.source = static_cast<AnnotationSource>(s - std::begin(kSources));
  a.created_at = text_at(o, "createdAt");
  a.updated_at = text_at(o, "updatedAt");
  return a;
}

ReaderBookmark bookmark_from(const Json& v) {
  ReaderBookmark b;
  if (v.is_array()) {
    if (v.size() != 4 || !v[0].is_string() || !v[1].is_number() || !v[2].is_string() || !v[3].is_string())
      throw std::invalid_argument("bookmark");
    return {v[0].get<std::string>(), v[1].get<double>(), v[2].get<std::string>(), v[3].get<std::string>()};
  }
  if (!v.is_object() || !v.at("fraction").is_number()) throw std::invalid_argument("bookmark");
  return {text_at(v, "cfi"), v.at("fraction").get<double>(), text_at(v, "excerpt"), text_at(v, "createdAt")};
}

template <class T, class From>
SideList<T> read_list(const fs::path& file, From from) {
  bool exists = false;
  auto text = read_text(file, exists);
  SideList<T> out;
  if (!text) {
    out.malformed = exists;  // there but unreadable: do not treat as empty
    return out;
  }
  try {
    const Json parsed = Json::parse(*text);
    if (!parsed.is_array()) throw std::invalid_argument("not an array");
    for (const Json& element : parsed) out.items.push_back(from(element));
  } catch (const std::exception&) {
    out.items.clear();
    out.malformed = true;
  }
  return out;
}

template <class T, class ToJson>
tl::expected<void, ipc::IpcError> write_list(const fs::path& file, const std::vector<T>& list, ToJson to_json) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& item : list) array.push_back(to_json(item));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (auto written = base::write_file_atomic(file, array.dump()); !written)
    return tl::unexpected(ipc::IpcError{ipc::IpcErrorCode::internal, written.error().message, std::nullopt});
  return {};
}

}  // namespace

std::optional<AnnotationColor> annotation_color_from(std::string_view text) {
  const auto c = std::find(std::begin(kColors), std::end(kColors), text);
  if (c == std::end(kColors)) return std::nullopt;
  return static_cast<AnnotationColor>(c - std::begin(kColors));
}

nlohmann::ordered_json annotation_json(const ReaderAnnotation& a) {
  nlohmann::ordered_json o;
  o["id"] = a.id;
  if (a.cfi) o["cfi"] = *a.cfi;
  o["textExcerpt"] = a.text_excerpt;
  o["contextBefore"] = a.context_before;
  o["contextAfter"] = a.context_after;
  o["color"] = kColors[static_cast<std::size_t>(a.color)];
  o["note"] = a.note;
  o["chapter"] = a.chapter;
  o["source"] = kSources[static_cast<std::size_t>(a.source)];
  o["createdAt"] = a.created_at;
  o["updatedAt"] = a.updated_at;
  return o;
}

nlohmann::ordered_json bookmark_json(const ReaderBookmark& b) {
  nlohmann::ordered_json o;
  o["cfi"] = b.cfi;
  if (std::isfinite(b.fraction))
    o["fraction"] = b.fraction;
  else
    o["fraction"] = nullptr;
  o["excerpt"] = b.excerpt;
  o["createdAt"] = b.created_at;
  return o;
}

fs::path annotation_file_path(const fs::path& data_dir, std::string_view key) {
  return data_dir / "reader-annotations" / (std::string(key) + ".json");
}

fs::path bookmark_file_path(const fs::path& data_dir, std::string_view key) {
  return data_dir / "reader-bookmarks" / (std::string(key) + ".json");
}

SideList<ReaderAnnotation> annotation_file_read(const fs::path& data_dir, std::string_view key) {
  return read_list<ReaderAnnotation>(annotation_file_path(data_dir, key), annotation_from);
}

SideList<ReaderBookmark> bookmark_file_read(const fs::path& data_dir, std::string_view key) {
  auto list = read_list<ReaderBookmark>(bookmark_file_path(data_dir, key), bookmark_from);
  std::stable_sort(list.items.begin(), list.items.end(), [](const ReaderBookmark& a, const ReaderBookmark& b) {
    return std::isless(a.fraction, b.fraction) || (std::isnan(b.fraction) && !std::isnan(a.fraction));
  });
  return list;
}

tl::expected<void, ipc::IpcError> annotation_file_write(const fs::path& data_dir, std::string_view key,
                                                        const std::vector<ReaderAnnotation>& list) {
  return write_list(annotation_file_path(data_dir, key), list, annotation_json);
}

tl::expected<void, ipc::IpcError> bookmark_file_write(const fs::path& data_dir, std::string_view key,
                                                      const std::vector<ReaderBookmark>& list) {
  return write_list(bookmark_file_path(data_dir, key), list, bookmark_json);
}

ipc::IpcError side_file_set_aside(const fs::path& file) {
  const fs::path aside = file.string() + ".unreadable-" + base::compact_utc(base::now());
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec)
    return ipc::IpcError{ipc::IpcErrorCode::internal,
                         fmt::format("{} is unreadable and could not be set aside: {}", file.string(), ec.message()),
                         std::nullopt};
  return ipc::IpcError{ipc::IpcErrorCode::conflict,
                       fmt::format("the saved file was unreadable and has been kept as {}; try again", aside.string()),
                       std::nullopt};
}

std::mutex& annotation_store_lock() {
  static std::mutex m;
  return m;
}

std::mutex& bookmark_store_lock() {
  static std::mutex m;
  return m;
}

std::string annotation_text_clip(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size() && count < n;) {
    std::size_t len;
    const char32_t c = utf8_decode_at(text, i, len);
    i += len;
    if (invisible(c)) continue;
    if (bookserve::is_unicode_space(c) || bookserve::is_control(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
      if (++count >= n) break;
    }
    utf8_append(out, c);
    ++count;
  }
  return out;
}

std::string annotation_text_clean(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < 8000;) {
    std::size_t len;
    char32_t c = utf8_decode_at(text, i, len);
    i += len;
    if (c == '\r') {
      if (i < text.size() && text[i] == '\n') ++i;
      c = '\n';
    }
    if (invisible(c) || (bookserve::is_control(c) && c != '\t' && c != '\n')) continue;
    utf8_append(out, c);
    ++count;
  }
  return std::string(bookserve::trim_unicode_space(out));
}

std::string text_collapse_whitespace(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    const char32_t c = utf8_decode_at(text, i, len);
    i += len;
    if (bookserve::is_unicode_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    utf8_append(out, c);
  }
  return out;
}

bool is_utc_timestamp(std::string_view t) {
  if (t.size() != 24) return false;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  for (std::size_t i = 0; i < 24; ++i) {
    if (kShape[i] == 'd' ? !bookserve::is_ascii_digit(t[i]) : t[i] != kShape[i]) return false;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v * 10 + (t[at + k] - '0');
    return v;
  };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap)) return false;
  return num(11, 2) <= 23 && num(14, 2) <= 59 && num(17, 2) <= 59;
}

}  // namespace tarno::app::reader
