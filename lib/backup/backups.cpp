#include "backup/backups.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/utf8.h"
#include "base/time.h"
#include "store/fsutil.h"
#include "store/library.h"
#include "backup/snapshot.h"
#include "store/time_text.h"

namespace tarno::backup {
using namespace ::tarno::store;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

constexpr std::size_t kDailiesKept = 7;
constexpr std::size_t kWeeksKept = 4;
constexpr std::size_t kPerKindKept = 5;
constexpr long long kOrphanAgeSeconds = 3600;

struct Entry {
  std::string name;
  bool regular = false;
};

// Directory entries with their type as the directory reports it (links are
// not followed). Nothing when the folder cannot be read.
std::vector<Entry> read_entries(const std::filesystem::path& folder) {
  std::vector<Entry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::lstat((folder / e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    out.push_back({e->d_name, regular});
  }
  ::closedir(dir);
  return out;
}

// created_at descending, then the name's own counter descending, then name descending.
bool newer_first(const BackupInfo& a, const BackupInfo& b) {
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  auto ca = backup_name_own_counter(a.name), cb = backup_name_own_counter(b.name);
  if (ca != cb) return ca > cb;
  return a.name > b.name;
}

BackupInfo describe(const std::filesystem::path& folder, const std::string& name, const BackupName& parsed) {
  BackupInfo info{name, parsed.kind, parsed.created_at, 0, std::nullopt, std::nullopt};
  struct stat st {};
  if (::stat((folder / name).c_str(), &st) == 0) info.size_bytes = static_cast<std::uint64_t>(st.st_size);
  auto db = backup_connection_open(folder / name);
  if (!db) return info;
  if (auto st2 = db->prepare("SELECT count(*) FROM books WHERE trashed_at IS NULL")) {
    if (auto row = st2->step(); row && *row) info.book_count = st2->column_int(0);
  }
  if (auto v = pragma_int(*db, "user_version")) info.schema_version = *v;
  return info;
}

void delete_backup(const std::filesystem::path& folder, const std::string& name,
                   const std::optional<std::string>& protected_name) {
  if (protected_name && name == *protected_name) return;
  if (remove_file_if_exists(folder / name)) (void)sidecars_remove(folder / name);
}

void prune_dailies(const std::filesystem::path& folder, const std::vector<std::string>& names,
                   const std::optional<std::string>& protected_name) {
  std::vector<std::pair<long long, std::string>> dailies;
  for (const std::string& name : names) {
    if (!name.starts_with("daily-") || !name.ends_with(".sqlite") || name.size() != 6 + 10 + 7) continue;
    if (auto day = iso_date_days(std::string_view(name).substr(6, 10))) dailies.emplace_back(*day, name);
  }
  std::sort(dailies.begin(), dailies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<long long> weeks;
  for (std::size_t i = kDailiesKept; i < dailies.size(); ++i) {
    // Day 0 (1970-01-01) was a Thursday: +3 makes weeks run Monday to Sunday.
    const long long week = (dailies[i].first + 3) / 7;
    bool seen = std::find(weeks.begin(), weeks.end(), week) != weeks.end();
    if (seen || weeks.size() >= kWeeksKept) {
      delete_backup(folder, dailies[i].second, protected_name);
    } else {
      weeks.push_back(week);
    }
  }
}

void prune_kind(const std::filesystem::path& folder, const std::vector<std::string>& names, BackupKind kind,
                const std::optional<std::string>& protected_name) {
  std::vector<BackupInfo> of_kind;
  for (const std::string& name : names) {
    auto parsed = backup_name_parse(name);
    if (parsed && parsed->kind == kind) of_kind.push_back({name, kind, parsed->created_at, 0, {}, {}});
  }
  std::sort(of_kind.begin(), of_kind.end(), [](const BackupInfo& a, const BackupInfo& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return backup_name_own_counter(a.name) > backup_name_own_counter(b.name);
  });
  for (std::size_t i = kPerKindKept; i < of_kind.size(); ++i) delete_backup(folder, of_kind[i].name, protected_name);
}

void prune_orphaned_sidecars(const std::filesystem::path& folder) {
  const auto now = std::chrono::system_clock::to_time_t(base::now());
  for (const Entry& e : read_entries(folder)) {
    if (!e.regular || !base::valid_utf8(e.name)) continue;
    if (!e.name.ends_with("-wal") && !e.name.ends_with("-shm")) continue;
    std::string base_name = e.name.substr(0, e.name.size() - 4);
    if (!backup_name_parse(base_name)) continue;
    struct stat st {};
    if (::lstat((folder / base_name).c_str(), &st) == 0) continue;  // its backup is still there
    if (::lstat((folder / e.name).c_str(), &st) == 0 && now - st.st_mtime < kOrphanAgeSeconds) continue;
    (void)remove_file_if_exists(folder / e.name);
  }
}

}  // namespace

std::vector<std::string> backup_file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const Entry& e : read_entries(folder)) {
    if (e.regular && base::valid_utf8(e.name) && backup_name_parse(e.name)) names.push_back(e.name);
  }
  return names;
}

std::vector<BackupInfo> backups_list(const std::filesystem::path& folder) {
  std::vector<BackupInfo> list;
  for (const std::string& name : backup_file_names(folder))
    list.push_back(describe(folder, name, *backup_name_parse(name)));
  std::sort(list.begin(), list.end(), newer_first);
  return list;
}

Result<BackupInfo> backup_info_find(const std::filesystem::path& folder, std::string_view name) {
  for (BackupInfo& info : backups_list(folder)) {
    if (info.name == name) return std::move(info);
  }
  return fail(LibraryError::backup_not_found());
}

void backups_prune(const std::filesystem::path& folder, const std::optional<std::string>& protected_name) {
  const std::vector<std::string> names = backup_file_names(folder);
  prune_dailies(folder, names, protected_name);
  for (BackupKind kind :
       {BackupKind::manual, BackupKind::pre_restore, BackupKind::pre_rebuild, BackupKind::pre_update}) {
    prune_kind(folder, names, kind, protected_name);
  }
  prune_orphaned_sidecars(folder);
}

Result<BackupInfo> backup_library(Library& library, BackupKind kind, const std::optional<std::string>& protected_name) {
  if (!library.writable()) return fail(LibraryError::read_only());
  if (kind == BackupKind::daily) return fail(LibraryError::invalid("daily backups are made by the maintenance"));
  const std::filesystem::path folder = library.backups_folder();
  const std::string stem = std::string(backup_kind_prefix(kind)) + backup_time_text(base::now());
  const std::string name = unique_backup_name(folder, stem);
  if (auto written = database_snapshot_write(library.writer(), folder, name); !written) return fail(written.error());
  backups_prune(folder, protected_name);
  return backup_info_find(folder, name);
}

}  // namespace tarno::backup
