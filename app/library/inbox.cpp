// Inbox passes.
//
// A file's states: untracked -> settling (in the settle table) -> ready (two
// passes agree, fingerprinted, not seen) -> handed over (recorded as seen).
// A file whose content is already seen is dropped from the settle table.
//
// Lock order in a pass: scan lock, then the library writer's turn (released before
// the settings are read), then InboxState::mutex. import_add_paths runs
// without the inbox lock.

#include "app/library/inbox.h"
#include "app/library/shared.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/ascii.h"
#include "base/time.h"
#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/ipc/book_formats.h"
#include "store/fsutil.h"
#include "app/library/import_flow.h"
#include "store/library.h"
#include "store/library_files.h"
#include "store/library_settings.h"
#include "settings/settings_store.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxInboxFile = 4'294'967'296ull;
constexpr std::uint64_t kOldEnoughNs = 1'999'999'999ull;

using base::ascii_lower;

std::uint64_t mtime_ns(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// Size and time of a regular file of 1 byte to 4 GiB, links not followed.
std::optional<SettleMark> inbox_file_probe(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 1 || size > kMaxInboxFile) return std::nullopt;
  return SettleMark{size, mtime_ns(st)};
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

// Names an inbox never takes: hidden, Office lock files, clutter, and the
// endings of downloads still in progress.
bool candidate_name(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.rfind("~$", 0) == 0) return false;
  std::string lower = ascii_lower(name);
  static constexpr std::array<std::string_view, 4> kClutter = {"thumbs.db", "ehthumbs.db", "desktop.ini", "icon\r"};
  for (auto c : kClutter)
    if (lower == c) return false;
  static constexpr std::array<std::string_view, 9> kPartial = {
      ".part", ".crdownload", ".download", ".tmp", ".temp", ".incomplete", ".filepart", ".opdownload", ".partial"};
  for (auto e : kPartial)
    if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return false;
  return ipc::book_format_of_name(fs::path(name)).has_value();
}

struct PassContext {
  fs::path root;
  std::string uid;
};

// Step 3 of a pass: the writable open library's root and uid.
std::optional<PassContext> pass_context(ipc::App& app) {
  auto& ls = app.states().get<LibraryState>();
  auto held = ls.writer();
  if (!held->library || !held->library->writable()) return std::nullopt;
  auto uid = store::read_library_uid(held->library->writer());
  if (!uid || uid->empty()) return std::nullopt;
  return PassContext{held->library->root, *uid};
}

struct Ready {
  fs::path path;
  std::string sha256;
  std::uint64_t size;
};

}  // namespace

std::unique_lock<std::mutex> inbox_state_lock(InboxState& state, const fs::path& data_dir) {
  std::unique_lock lock(state.mutex);
  if (!state.loaded) {
    state.settle_table.clear();
    state.hash_cache.clear();
    state.seen_store = inbox_seen_read(data_dir);
    state.loaded = true;
  }
  return lock;
}

void inbox_folder_walk(const fs::path& folder, int depth, std::map<fs::path, SettleMark>& out) {
  if (depth > kInboxMaxDepth || out.size() >= kInboxWalkLimit) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (out.size() >= kInboxWalkLimit) return;
    std::string name = it->path().filename().string();
    if (!valid_utf8(name)) continue;
    auto status = it->symlink_status(ec);
    if (ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (!name.empty() && name[0] != '.') inbox_folder_walk(it->path(), depth + 1, out);
      continue;
    }
    if (!fs::is_regular_file(status) || !candidate_name(name)) continue;
    if (auto mark = inbox_file_probe(it->path())) out[it->path()] = *mark;
  }
}

InboxScanResult inbox_scan(ipc::App& app, bool force) {
  auto& app_state = app.states().get<ipc::AppState>();
  if (!app_state.data_dir_ready) return {};
  auto& inbox = app.states().get<InboxState>();
  std::unique_lock scan(inbox.scan_mutex, std::defer_lock);
  if (force) {
    scan.lock();
  } else if (!scan.try_lock()) {
    return {};
  }
  auto context = pass_context(app);
  if (!context) return {};
  auto folders =
      settings::settings_inbox_folders_for(settings::settings_load(app_state.data_dir), std::string_view(context->uid));
  if (folders.empty()) return {};

  InboxScanResult result;
  std::vector<Ready> ready;
  {
    auto lock = inbox_state_lock(inbox, app_state.data_dir);
    std::map<fs::path, SettleMark> candidates;
    for (const fs::path& folder : folders) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) continue;
      if (store::path_lies_within(folder, context->root)) continue;
      inbox_folder_walk(folder, 0, candidates);
    }
    std::erase_if(inbox.settle_table, [&](const auto& e) { return !candidates.count(e.first); });
    std::erase_if(inbox.hash_cache, [&](const auto& e) { return !candidates.count(e.first); });
    auto now_ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::unix_millis(base::now()))) * 1'000'000ull;
    const SeenStore& seen = inbox.seen_store;
    for (const auto& [path, mark] : candidates) {
      if (auto c = inbox.hash_cache.find(path); c != inbox.hash_cache.end() && c->second.mark == mark &&
                                                inbox_seen_contains(seen, context->uid, c->second.sha256, mark.size)) {
        inbox.settle_table.erase(path);
        continue;
      }
      bool old_enough = force && mark.mtime_ns != 0 && now_ns > mark.mtime_ns && now_ns - mark.mtime_ns > kOldEnoughNs;
      auto settled = inbox.settle_table.find(path);
      bool unchanged = settled != inbox.settle_table.end() && settled->second == mark;
      if (!old_enough && !unchanged) {
        inbox.settle_table[path] = mark;
        result.pending = true;
        continue;
      }
      auto digest = store::sha256_file(path);
      if (!digest) {
        result.pending = true;
        continue;
      }
      auto again = inbox_file_probe(path);
      if (!again || !candidate_name(path.filename().string())) {
        inbox.settle_table.erase(path);
        continue;
      }
      if (!(*again == mark)) {
        inbox.settle_table[path] = *again;
        result.pending = true;
        continue;
      }
      inbox.hash_cache[path] = HashMark{mark, digest->sha256};
      if (inbox_seen_contains(seen, context->uid, digest->sha256, mark.size)) {
        inbox.settle_table.erase(path);
        continue;
      }
      ready.push_back({path, digest->sha256, mark.size});
    }
  }
  if (ready.empty()) return result;
  std::vector<std::string> paths;
  for (const Ready& r : ready) paths.push_back(r.path.string());
  auto added = import_add_paths(app, context->uid, paths);
  if (!added) {
    log_line("inbox import: " + added.error().message);
  } else if (*added == AddOutcome::added) {
    auto lock = inbox_state_lock(inbox, app_state.data_dir);
    for (const Ready& r : ready) {
      inbox_seen_record(inbox.seen_store, context->uid, r.sha256, r.size);
      inbox.settle_table.erase(r.path);
    }
    if (auto saved = inbox_seen_save(inbox.seen_store, app_state.data_dir); !saved)
      log_line("inbox seen save: " + saved.error().message);
    result.taken = static_cast<std::uint32_t>(ready.size());
  }
  return result;
}

void inbox_wake(ipc::App& app) {
  auto* inbox = app.states().find<InboxState>();
  if (!inbox) return;
  {
    std::lock_guard lock(inbox->wake_mutex);
    inbox->wake = true;
  }
  inbox->wake_signal.notify_all();
}

void inbox_loop(ipc::App& app) {
  auto& inbox = app.states().get<InboxState>();
  for (;;) {
    InboxScanResult pass = inbox_scan(app, false);
    std::unique_lock lock(inbox.wake_mutex);
    if (!inbox.wake)
      inbox.wake_signal.wait_for(lock, pass.pending ? std::chrono::seconds(4) : std::chrono::seconds(15));
    inbox.wake = false;
  }
}

}  // namespace tarno::app::library
