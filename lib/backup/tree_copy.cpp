// The library copy of a move. Invariants:
//   1. A destination file exists under its final name only once it is
//      complete and flushed; the file being copied exists only under a
//      temporary name, removed when its copy fails.
//   2. `copied` records a path only after its rename succeeded, with the
//      digest of the bytes written and the size and time as listed.
//   3. The live database files and the lock file are never listed: the
//      database reaches a destination only as a consistent copy.
#include "backup/tree_copy.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/fsutil.h"

namespace tarno::backup {
using namespace ::tarno::store;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHidden = ".tarnobooks";

LibraryError io_error() { return library_error_from_io(errno); }

bool is_live_database_file(const std::string& relative) {
  const size_t slash = relative.find('/');
  if (slash == std::string::npos || relative.substr(0, slash) != kHidden) return false;
  const std::string name = relative.substr(slash + 1);
  if (name.find('/') != std::string::npos) return false;
  return name == "library.lock" || name.rfind("library.sqlite", 0) == 0;
}

bool skipped_temporary(const std::string& name) { return base::is_temp_name(name) && name.rfind(kAsidePrefix, 0) != 0; }

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

Result<void> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(library_error_from_io(ec));
  return {};
}

Result<void> set_time(const fs::path& path, const FileTime& time) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time.seconds);
  times[0].tv_nsec = static_cast<long>(time.nanoseconds);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fail(io_error());
  return {};
}

// Copies one file to its place at the destination; the digest of the copy.
Result<std::string> copy_one(const fs::path& source, const fs::path& target, const ListedFile& file) {
  if (auto made = make_folders(target.parent_path()); !made) return fail(made.error());
  const fs::path temporary = target.parent_path() / partial_temp_name();
  TempFileGuard guard(temporary);
  auto copy = file_clone_hashed(source, temporary, /*durable=*/true);
  if (!copy) return fail(copy.error());
  if (file.modified) {
    if (auto timed = set_time(temporary, *file.modified); !timed) return fail(timed.error());
  }
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    fs::remove(target, ec);
    if (ec) return fail(library_error_from_io(ec));
  }
  fs::rename(temporary, target, ec);
  if (ec) return fail(library_error_from_io(ec));
  guard.release();
  return copy->sha256;
}

Result<void> copy_link(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::path link_target = fs::read_symlink(source, ec);
  if (ec) return fail(library_error_from_io(ec));
  if (auto made = make_folders(target.parent_path()); !made) return fail(made.error());
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    fs::remove(target, ec);
    if (ec) return fail(library_error_from_io(ec));
  }
  fs::create_symlink(link_target, target, ec);
  if (ec) return fail(library_error_from_io(ec));
  return {};
}

}  // namespace

Result<LibraryTree> list_library_tree(const fs::path& root) {
  LibraryTree tree;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string folder = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? root : root / folder, ec);
    if (ec) return fail(library_error_from_io(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (skipped_temporary(name)) continue;
      const std::string relative = join(folder, name);
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) return fail(io_error());
      if (S_ISDIR(info.st_mode)) {
        stack.push_back(relative);
      } else if (S_ISLNK(info.st_mode)) {
        tree.links.push_back(relative);
      } else if (S_ISREG(info.st_mode) && !is_live_database_file(relative)) {
        tree.files.push_back(
            {relative, FileTime{info.st_mtim.tv_sec, info.st_mtim.tv_nsec}, static_cast<std::uint64_t>(info.st_size)});
        tree.total_size += static_cast<std::uint64_t>(info.st_size);
      }
    }
    if (ec) return fail(library_error_from_io(ec));
  }
  auto by_path = [](const auto& a, const auto& b) { return fs::path(a) < fs::path(b); };
  std::sort(tree.files.begin(), tree.files.end(),
            [&](const ListedFile& a, const ListedFile& b) { return by_path(a.path, b.path); });
  std::sort(tree.links.begin(), tree.links.end(), by_path);
  return tree;
}

bool file_unchanged_since_copy(const CopiedFiles& copied, const ListedFile& file) {
  auto it = copied.find(file.path);
  return it != copied.end() && it->second.size == file.size && it->second.modified == file.modified;
}

Result<TreeCopyOutcome> library_files_copy(const fs::path& source, const fs::path& destination, const LibraryTree& tree,
                                           CopiedFiles& copied, const CancelCheck& cancel,
                                           const ProgressSink& progress) {
  if (auto made = make_folders(destination); !made) return fail(made.error());
  MoveProgress status{0, tree.files.size(), 0, tree.total_size, false};
  for (const ListedFile& file : tree.files) {
    if (cancel && cancel()) return TreeCopyOutcome::cancelled;
    if (!file_unchanged_since_copy(copied, file)) {
      auto digest = copy_one(source / file.path, destination / file.path, file);
      if (!digest) return fail(digest.error());
      copied[file.path] = CopiedFile{*digest, file.modified, file.size};
    }
    ++status.files_done;
    status.bytes_done += file.size;
    if (progress) progress(status);
  }
  for (const std::string& link : tree.links) {
    if (auto done = copy_link(source / link, destination / link); !done) return fail(done.error());
  }
  return TreeCopyOutcome::completed;
}

Result<VerifyOutcome> library_files_verify(const fs::path& destination, const CopiedFiles& copied,
                                           const std::optional<std::vector<std::string>>& only,
                                           const CancelCheck& cancel, const ProgressSink& progress) {
  std::vector<const CopiedFiles::value_type*> records;
  if (only) {
    for (const std::string& path : *only) {
      if (auto it = copied.find(path); it != copied.end()) records.push_back(&*it);
    }
  } else {
    for (const auto& record : copied) records.push_back(&record);
  }
  std::sort(records.begin(), records.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  records.erase(std::unique(records.begin(), records.end()), records.end());
  MoveProgress status{0, records.size(), 0, 0, true};
  for (const auto* record : records) status.bytes_total += record->second.size;
  VerifyOutcome outcome;
  for (const auto* record : records) {
    if (cancel && cancel()) return VerifyOutcome{VerifyOutcome::Kind::cancelled, {}};
    auto digest = sha256_file(destination / record->first);
    bool mismatch = false;
    if (!digest) {
      std::error_code ec;
      if (fs::exists(destination / record->first, ec) || ec) return fail(digest.error());
      mismatch = true;
    } else {
      mismatch = digest->sha256 != record->second.sha256 || digest->size != record->second.size;
    }
    if (mismatch) {
      std::string path = record->first;
      std::replace(path.begin(), path.end(), '\\', '/');
      outcome.mismatched.push_back(std::move(path));
    }
    ++status.files_done;
    status.bytes_done += record->second.size;
    if (progress) progress(status);
  }
  if (!outcome.mismatched.empty()) outcome.kind = VerifyOutcome::Kind::mismatched;
  return outcome;
}

}  // namespace tarno::backup
