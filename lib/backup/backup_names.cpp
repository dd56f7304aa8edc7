#include "backup/backup_names.h"

#include <sys/stat.h>

#include <charconv>

#include "store/time_text.h"

namespace tarno::backup {
using namespace ::tarno::store;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

struct KindRow {
  BackupKind kind;
  std::string_view prefix;
  std::string_view word;
};
constexpr KindRow kKinds[] = {
    {BackupKind::daily, "daily-", "daily"},
    {BackupKind::manual, "manual-", "manual"},
    {BackupKind::pre_migration, "pre-migration-", "pre_migration"},
    {BackupKind::pre_restore, "pre-restore-", "pre_restore"},
    {BackupKind::pre_rebuild, "pre-rebuild-", "pre_rebuild"},
    {BackupKind::pre_update, "pre-update-", "pre_update"},
};
constexpr std::string_view kSuffix = ".sqlite";

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty() || !all_digits(s)) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool exists_nofollow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string_view backup_kind_prefix(BackupKind kind) { return kKinds[static_cast<int>(kind)].prefix; }
std::string_view backup_kind_word(BackupKind kind) { return kKinds[static_cast<int>(kind)].word; }

std::string backup_time_text(base::SystemTime t) {
  const std::string s = format_utc_timestamp(t);
  return s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2) + "T" + s.substr(11, 2) + s.substr(14, 2) + s.substr(17, 2) +
         "Z";
}

std::optional<std::string> backup_time_to_timestamp(std::string_view t) {
  if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z' || !all_digits(t.substr(0, 8)) || !all_digits(t.substr(9, 6))) {
    return std::nullopt;
  }
  std::string out;
  out.append(t.substr(0, 4)).append("-").append(t.substr(4, 2)).append("-").append(t.substr(6, 2));
  out.append("T").append(t.substr(9, 2)).append(":").append(t.substr(11, 2)).append(":").append(t.substr(13, 2));
  out.append(".000Z");
  return out;
}

std::optional<BackupName> backup_name_parse(std::string_view name) {
  if (!name.ends_with(kSuffix)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (stem.empty() || stem.front() == '.' || stem.find('/') != std::string_view::npos ||
      stem.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  if (stem.starts_with("daily-")) {
    std::string_view date = stem.substr(6);
    if (!is_iso_date(date)) return std::nullopt;
    return BackupName{BackupKind::daily, std::string(date) + "T00:00:00.000Z"};
  }
  for (const KindRow& row : kKinds) {
    if (row.kind == BackupKind::daily || !stem.starts_with(row.prefix)) continue;
    std::string_view rest = stem.substr(row.prefix.size());
    std::size_t dash = rest.rfind('-');
    if (dash != std::string_view::npos && all_digits(rest.substr(dash + 1)) && dash >= 16) rest = rest.substr(0, dash);
    if (rest.size() < 16) return std::nullopt;
    std::string_view time = rest.substr(rest.size() - 16);
    // A continuation byte would mean the cut fell inside a character.
    if ((static_cast<unsigned char>(time.front()) & 0xC0) == 0x80) return std::nullopt;
    auto created = backup_time_to_timestamp(time);
    if (!created) return std::nullopt;
    return BackupName{row.kind, *created};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> backup_name_counter(std::string_view stem, std::string_view name) {
  if (!name.ends_with(kSuffix) || !name.starts_with(stem)) return std::nullopt;
  std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - kSuffix.size());
  if (rest.empty()) return 1u;
  if (rest.front() != '-') return std::nullopt;
  return parse_u32(rest.substr(1));
}

std::uint32_t backup_name_own_counter(std::string_view name) {
  if (!name.ends_with(kSuffix)) return 1;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || stem[dash - 1] != 'Z') return 1;
  std::string_view digits = stem.substr(dash + 1);
  if (digits.starts_with("+")) digits.remove_prefix(1);
  return parse_u32(digits).value_or(1);
}

std::string unique_backup_name(const std::filesystem::path& folder, std::string_view stem) {
  auto candidate = [&](std::uint64_t n) {
    return n == 1 ? std::string(stem) + std::string(kSuffix)
                  : std::string(stem) + "-" + std::to_string(n) + std::string(kSuffix);
  };
  std::uint64_t start = 1;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (!ec) {
    std::optional<std::uint32_t> highest;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto counter = backup_name_counter(stem, it->path().filename().string());
      if (counter && (!highest || *counter > *highest)) highest = counter;
    }
    if (highest) start = *highest == UINT32_MAX ? 2 : std::uint64_t{*highest} + 1;
  }
  for (std::uint64_t n = start; n <= UINT32_MAX; ++n) {
    if (!exists_nofollow(folder / candidate(n))) return candidate(n);
  }
  for (std::uint64_t n = 2; n < start; ++n) {
    if (!exists_nofollow(folder / candidate(n))) return candidate(n);
  }
  return candidate(1);
}

}  // namespace tarno::backup
