// Files set aside around a database change that drops their rows: each file
// is renamed to a temporary name in its own folder and recorded in the
// `aside` table before the change; after a commit the temporaries are
// deleted (discard), after a failure they are renamed back (put back). The
// rows outlive a crash so that the library's opening can settle them.
//
//   AsideGuard guard(library.root);
//   file_set_aside(guard, db, "A/B.kepub", size, mtime_ms, sha256);
//   ... transaction ...  ok ? aside_discard(std::move(guard), db)
//                           : aside_put_back(std::move(guard), db);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::backup {

using store::Result;

struct AsideEntry {
  std::filesystem::path home;       // where the file belongs
  std::filesystem::path temporary;  // where it waits
  std::string temp_name;            // library-relative, the row's `temp`
};

// The files one change set aside. Dropping a guard that still holds entries
// renames them back (their rows are left for the recovery at next opening).
class AsideGuard {
 public:
  explicit AsideGuard(std::filesystem::path root) : root_(std::move(root)) {}
  ~AsideGuard();
  AsideGuard(AsideGuard&&) noexcept = default;
  AsideGuard& operator=(AsideGuard&&) = delete;
  AsideGuard(const AsideGuard&) = delete;
  AsideGuard& operator=(const AsideGuard&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::vector<AsideEntry>& entries() { return entries_; }

 private:
  std::filesystem::path root_;
  std::vector<AsideEntry> entries_;
};

enum class SetAsideOutcome : std::uint8_t { set_aside, gone, kept };

// Same size and modification time, or else the same SHA-256; a missing
// path, a link or anything but a regular file is not the recorded file.
[[nodiscard]] Result<bool> file_is_recorded(const std::filesystem::path& path, std::int64_t size, std::int64_t mtime_ms,
                                            std::string_view sha256);

// Errors: library.invalid "unsafe library path"; file-system errors through
// library_error_from_io; the converted failure of the row insert. After a
// failure nothing of this file is moved or recorded.
[[nodiscard]] Result<SetAsideOutcome> file_set_aside(AsideGuard& guard, sql::Database& db, std::string_view relative,
                                                     std::int64_t size, std::int64_t mtime_ms, std::string_view sha256);

// Never fail; a file whose handling failed keeps its row for the recovery.
// Putting back never replaces a file that now stands at the home path: the
// set-aside copy then stays where it waits, with its row.
void aside_put_back(AsideGuard guard, sql::Database& db);
void aside_discard(AsideGuard guard, sql::Database& db);

// The temporary name for a process id: ".tarnobooks-tmp-aside-{pid}-{12 hex}.partial".
[[nodiscard]] std::string aside_temp_name(std::uint64_t pid);

}  // namespace tarno::backup
