#include "settings/settings_store.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/atomic_file.h"

namespace tarno::settings {
namespace fs = std::filesystem;

namespace {

// NFC then full case folding; nullopt when ICU refuses the text.
std::optional<std::string> fold_key(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString s = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return std::nullopt;
  s.foldCase();
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The components of a path as the file system sees them: repeated and trailing
// separators and inner "." steps do not count.
std::vector<std::string> components(const Path& p) {
  std::vector<std::string> out;
  for (const Path& c : p) {
    std::string t = c.string();
    if (t.empty() || (t == "." && !out.empty())) continue;
    out.push_back(std::move(t));
  }
  return out;
}

bool notes_prunable(const AppSettings& s) {
  if (!s.notes_sync.at_defaults()) return false;
  for (const auto& [lib, n] : s.notes_sync_by_library)
    if (n.at_defaults()) return true;
  return false;
}

bool inbox_prunable(const AppSettings& s) {
  if (!settings_inbox_folders(s).empty()) return false;
  for (const auto& [lib, list] : s.inbox_by_library)
    if (list.empty()) return true;
  return false;
}

// What a save writes: the record, minus entries that only restate "no inbox" or
// "notes at defaults" for a library, unless the legacy values have an owner.
AppSettings to_write(const AppSettings& s) {
  if (s.legacy_owner_path) return s;
  bool inbox = inbox_prunable(s);
  bool notes = notes_prunable(s);
  AppSettings out = s;
  if (inbox) std::erase_if(out.inbox_by_library, [](const auto& e) { return e.second.empty(); });
  if (notes) std::erase_if(out.notes_sync_by_library, [](const auto& e) { return e.second.at_defaults(); });
  return out;
}

}  // namespace

std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

AppSettings settings_load(const fs::path& data_dir) {
  auto bytes = base::read_file(data_dir / kSettingsFileName);
  if (!bytes) return AppSettings{};
  return settings_parse(*bytes).value_or(AppSettings{});
}

base::Result<void> settings_save(const fs::path& data_dir, const AppSettings& settings) {
  AppSettings on_disk = settings_load(data_dir);
  if (on_disk.version > kSettingsVersion)
    return base::fail("settings.newer_version",
                      fmt::format("settings.json not saved: it has format {}, this build writes format {}",
                                  on_disk.version, kSettingsVersion));
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return base::fail("settings.data_dir", fmt::format("cannot create {}: {}", data_dir.string(), ec.message()));
  auto text = settings_serialize(to_write(settings));
  if (!text) return tl::unexpected(text.error());
  return base::write_file_atomic(data_dir / kSettingsFileName, *text, base::AtomicWriteOptions{0666});
}

std::vector<Path> settings_inbox_folders(const AppSettings& settings) {
  std::vector<Path> list = settings.inbox_folders;
  if (settings.inbox_folder) {
    bool named = false;
    for (const Path& p : list) named = named || is_same_path(p, *settings.inbox_folder);
    if (!named) list.insert(list.begin(), *settings.inbox_folder);
  }
  return list;
}

std::vector<Path> settings_inbox_folders_for(const AppSettings& settings, std::optional<std::string_view> library) {
  if (!library || library->empty()) return settings_inbox_folders(settings);
  if (auto it = settings.inbox_by_library.find(std::string(*library)); it != settings.inbox_by_library.end())
    return it->second;
  if (!settings.inbox_by_library.empty() || settings.legacy_owner_path) return {};
  return settings_inbox_folders(settings);
}

bool is_same_path(const Path& a, const Path& b) {
  if (components(a) == components(b)) return true;
  auto ka = fold_key(a.string());
  auto kb = fold_key(b.string());
  if (!ka || !kb || *ka != *kb) return false;
  struct stat sa {
  }, sb{};
  bool ea = ::stat(a.c_str(), &sa) == 0;
  bool eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return !ea && !eb;
}

}  // namespace tarno::settings
