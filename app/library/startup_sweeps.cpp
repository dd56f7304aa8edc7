// Staging clean-ups and the import-busy probe.

#include "app/library/startup_sweeps.h"

#include <sys/stat.h>

#include <mutex>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "app/convert/state.h"
#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/library/import_flow.h"
#include "import/import_jobs.h"
#include "app/library/import_paths.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "app/library/state.h"
#include "textkey/unicode_text.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace import = ::tarno::import;
namespace fs = std::filesystem;
using SystemTime = std::chrono::system_clock::time_point;

namespace {

constexpr std::size_t kMarkerReadLimit = 64u << 10;

std::optional<SystemTime> modified_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(since_epoch));
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return fs::is_directory(entry.symlink_status(ec)) && !ec;
}

// remove_all takes a link away as a link and never descends through one.
void remove_entry(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool hex16(const std::string& name) {
  return name.size() == 16 && name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

struct Marker {
  std::string text;
  SystemTime mtime;
};

std::optional<Marker> marker_of(const fs::path& file) {
  auto text = staging_marker_read(file);
  auto mtime = modified_at(file);
  if (!text || !mtime) return std::nullopt;
  return Marker{std::move(*text), *mtime};
}

bool uid_matches_idle(const Marker& marker, const ImportBusy& busy) {
  return busy.uid && marker.text == *busy.uid && !busy.busy;
}

template <class Decide>
void sweep_entries(const fs::path& folder, Decide decide) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (decide(*it)) doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) remove_entry(path);
}

}  // namespace

std::optional<std::string> staging_marker_read(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return std::nullopt;
  auto bytes = base::read_file(file, kMarkerReadLimit);
  if (!bytes) return std::nullopt;
  std::string_view trimmed = textkey::detail::trim_white_space(*bytes);
  if (trimmed.empty() || trimmed.size() > 128 || !base::valid_utf8(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

bool age_more_than(SystemTime mtime, SystemTime now, std::int64_t limit) {
  if (mtime > now) return false;
  return now - mtime > std::chrono::seconds(limit);
}

void catalogue_staging_sweep(const fs::path& folder, const ImportBusy& busy, SystemTime now) {
  sweep_entries(folder, [&](const fs::directory_entry& entry) {
    if (!hex16(entry.path().filename().string()) || !is_folder(entry)) return false;
    auto marker = marker_of(entry.path() / ".library");
    if (!marker) return !busy.busy;
    if (age_more_than(marker->mtime, now, kCatalogueMarkerMaxAge)) return true;
    return uid_matches_idle(*marker, busy);
  });
}

void comic_staging_folder_sweep(const fs::path& folder, const ImportBusy& busy, SystemTime now) {
  sweep_entries(folder, [&](const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!is_folder(entry)) return name.starts_with("azw3-stage-") || base::is_temp_name(name);
    if (!name.starts_with("job-")) return false;
    if (auto marker = marker_of(entry.path() / ".received-by")) {
      if (age_more_than(marker->mtime, now, kComicMarkerMaxAge)) return true;
      return uid_matches_idle(*marker, busy);
    }
    if (busy.busy) return false;
    auto own = modified_at(entry.path());
    return own && age_more_than(*own, now, kComicUnmarkedMaxAge);
  });
}

void comic_staging_sweep(ipc::App& app) {
  auto* job = app.states().find<convert::ComicOptimizeJobState>();
  auto* app_state = app.states().find<ipc::AppState>();
  if (!app_state || app_state->cache_dir.empty()) return;
  auto running = [job] { return job && job->job.thread.joinable(); };
  if (job) {
    std::lock_guard lock(job->mutex);
    if (running()) return;
  }
  ImportBusy busy = import_busy_probe(app);
  std::unique_lock<std::mutex> lock;
  if (job) lock = std::unique_lock(job->mutex);
  if (running()) return;
  comic_staging_folder_sweep(app_state->cache_dir / "comic-optimize-staging", busy, std::chrono::system_clock::now());
}

ImportBusy import_busy_probe(ipc::App& app) {
  auto& imports = app.states().get<ImportState>();
  bool busy = true;
  if (!imports.worker_running.load()) {
    bool waiting = imports.with_waiting([](const WaitingList& list) { return !list.paths.empty(); });
    if (!waiting) {
      ImportPhase phase = import_status_snapshot(imports).state;
      busy = phase == ImportPhase::running || phase == ImportPhase::paused || phase == ImportPhase::interrupted;
    }
  }
  auto& ls = app.states().get<LibraryState>();
  auto held = ls.writer();
  if (!held->library) return ImportBusy{std::nullopt, busy};
  auto uid = store::read_library_uid(held->library->writer());
  if (!uid || uid->empty()) return ImportBusy{std::nullopt, true};
  auto latest = import::import_job_latest(held->library->writer());
  if (!latest || (*latest && job_unfinished((*latest)->state))) busy = true;
  return ImportBusy{std::move(*uid), busy};
}

}  // namespace tarno::app::library
