#include "app/updates/flow.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/time.h"
#include "app/ipc/app.h"
#include "settings/settings_store.h"
#include "app/updates/state.h"

namespace tarno::app::updates {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kRecordFile = "updates.json";
constexpr std::string_view kPackageFile = "package";
constexpr std::string_view kManifestFile = "manifest.json";
constexpr std::string_view kKeptSizeKey = "tarnobooksKeptSize";
constexpr std::string_view kProbeFile = ".tarnobooks-update-probe";
constexpr std::int64_t kCheckInterval = 86400;
constexpr auto kFirstWait = std::chrono::seconds(5);
constexpr auto kPassWait = std::chrono::seconds(3600);
constexpr auto kProgressGap = std::chrono::milliseconds(150);

void diagnose(const std::string& line) { std::fprintf(stderr, "updates: %s\n", line.c_str()); }

std::int64_t now_seconds() { return std::max<std::int64_t>(0, base::unix_millis(base::now()) / 1000); }

// Written in place (not through a temporary file): a torn record only costs an early check.
base::Result<void> write_in_place(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return base::fail("io.write", fmt::format("cannot write {}", path.string()));
  return {};
}

// REQUIRES: state.mutex held.
void update_record_write(UpdatesState& state) {
  if (!state.data_folder) return;
  nlohmann::ordered_json ordered = {{"asked", state.asked}, {"good", state.good}};
  if (auto r = write_in_place(*state.data_folder / kRecordFile, ordered.dump()); !r)
    diagnose("the record was not written: " + r.error().message);
}

std::pair<std::int64_t, std::int64_t> update_record_read(const fs::path& data_dir) {
  auto bytes = base::read_file(data_dir / kRecordFile, 1 << 16);
  if (!bytes) return {0, 0};
  Json j = Json::parse(*bytes, nullptr, false);
  auto as_int = [](const Json& v, std::int64_t& out) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = v.get<std::int64_t>();
    return true;
  };
  std::int64_t asked = 0, good = 0;
  if (j.is_object() && j.contains("asked") && j.contains("good") && as_int(j["asked"], asked) &&
      as_int(j["good"], good))
    return {asked, good};
  if (j.is_array() && j.size() == 2 && as_int(j[0], asked) && as_int(j[1], good)) return {asked, good};
  return {0, 0};
}

void update_mark_answered(UpdatesState& state) {
  std::lock_guard lock(state.mutex);
  state.good = now_seconds();
  update_record_write(state);
}

base::Result<Updater> updater_build(UpdatesState& state) {
  std::optional<UpdaterConfig> config;
  {
    std::lock_guard lock(state.mutex);
    config = state.config;
  }
  if (!config) return base::fail("updater.config", "no updater configuration");
  return Updater::build(*config);
}

std::int64_t good_of(UpdatesState& state) {
  std::lock_guard lock(state.mutex);
  return state.good;
}

// The running application can be replaced where it is: an installed folder
// whose parent takes a new file (the staging folder goes there).
bool install_location_check(const UpdaterConfig& config) {
  auto installed = app_install_path(config.executable);
  if (!installed || !installed->has_parent_path()) return false;
  fs::path probe = installed->parent_path() / kProbeFile;
  bool written = static_cast<bool>(write_in_place(probe, ""));
  std::error_code ec;
  fs::remove(probe, ec);
  return written;
}

std::vector<std::string> release_note_lines(std::string_view text) {
  std::vector<std::string> lines;
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  constexpr std::string_view kBullet = "\xE2\x80\xA2";
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    while (!line.empty()) {
      if (line.front() == '*' || line.front() == '-')
        line.remove_prefix(1);
      else if (line.substr(0, kBullet.size()) == kBullet)
        line.remove_prefix(kBullet.size());
      else
        break;
    }
    line = trim(line);
    if (!line.empty()) lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::pair<UpdateRecord, std::int64_t>> kept_download_restore(UpdatesState& state, const fs::path& kept) {
  auto bytes = base::read_file(kept / kManifestFile);
  if (!bytes) return std::nullopt;
  Json manifest = Json::parse(*bytes, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  auto size_it = manifest.find(kKeptSizeKey);
  if (size_it == manifest.end() || !size_it->is_number_integer() ||
      (!size_it->is_number_unsigned() && size_it->get<std::int64_t>() < 0))
    return std::nullopt;
  auto kept_size = size_it->get<std::uint64_t>();
  manifest.erase(std::string(kKeptSizeKey));
  std::error_code ec;
  auto package_size = fs::file_size(kept / kPackageFile, ec);
  if (ec || package_size != kept_size) return std::nullopt;
  auto updater = updater_build(state);
  if (!updater) return std::nullopt;
  auto record = updater->record_from_manifest(manifest);
  if (!record || !*record) return std::nullopt;
  return std::pair{**record, static_cast<std::int64_t>(kept_size)};
}

void update_check_loop(ipc::App& app) {
  std::this_thread::sleep_for(kFirstWait);
  UpdatesState& state = updates_state(app);
  for (bool first = true;; first = false) {
    std::int64_t asked = 0;
    std::optional<fs::path> data;
    {
      std::lock_guard lock(state.mutex);
      asked = state.asked;
      data = state.data_folder;
    }
    if (data) {
      bool on = settings::settings_load(*data).prefs.update_check;
      if (update_check_due(first, on, now_seconds(), asked)) (void)update_check(app, false);
    }
    std::this_thread::sleep_for(kPassWait);
  }
}

// Ends the application: exit 0, or a relaunch.
void leave(ipc::App& app, UpdatesState& state, bool relaunch) {
  state.exit_allowed = true;
  app.shell().request_exit(relaunch ? kRestartExitCode : 0);
}

}  // namespace

bool update_check_due(bool first_pass, bool preference_on, std::int64_t now, std::int64_t asked) {
  return preference_on && (first_pass || now - asked >= kCheckInterval);
}

bool update_folder_check(std::string_view endpoint, std::string_view package_url) {
  std::string_view tmpl = endpoint.substr(0, endpoint.find("{{"));
  std::size_t slash = tmpl.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view folder = tmpl.substr(0, slash + 1);
  if (std::count(folder.begin(), folder.end(), '/') < 4) return false;
  return package_url.size() >= folder.size() && package_url.substr(0, folder.size()) == folder;
}

ReleaseInfo update_release_info(const UpdateRecord& record) {
  ReleaseInfo info;
  const Json& m = record.manifest;
  const Json* own =
      m.is_object() && m.contains("tarnobooks") && m["tarnobooks"].is_object() ? &m["tarnobooks"] : nullptr;
  if (own && own->contains("notes") && (*own)["notes"].is_object() && !(*own)["notes"].empty()) {
    bool all_lists = true;
    ReleaseNotes notes;
    for (auto it = (*own)["notes"].begin(); it != (*own)["notes"].end() && all_lists; ++it) {
      all_lists = it->is_array();
      for (const Json& line : *it) all_lists = all_lists && line.is_string();
      if (all_lists) notes[it.key()] = it->get<std::vector<std::string>>();
    }
    if (all_lists) info.notes = std::move(notes);
  }
  if (info.notes.empty() && record.notes) {
    auto lines = release_note_lines(*record.notes);
    if (!lines.empty()) info.notes["en"] = std::move(lines);
  }
  if (own && own->contains("size") && (*own)["size"].is_number_integer()) {
    const Json& size = (*own)["size"];
    if (!size.is_number_unsigned() || size.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      info.size = size.get<std::int64_t>();
  }
  return info;
}

void update_start(ipc::App& app, const fs::path& data_dir, const fs::path& cache_dir, bool start_thread) {
  UpdatesState& state = updates_state(app);
  (void)http_client_init();
  std::optional<UpdaterConfig> config;
  {
    std::lock_guard lock(state.mutex);
    if (!state.config) state.config = updater_config_read();
    config = state.config;
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec || !config || !app_install_path(config->executable)) {
    std::lock_guard lock(state.mutex);
    state.status = UpdateStatus::unavailable();
    return;
  }
  auto [asked, good] = update_record_read(data_dir);
  fs::path kept = cache_dir / "updates";
  auto restored = kept_download_restore(state, kept);
  if (!restored) fs::remove_all(kept, ec);
  {
    std::lock_guard lock(state.mutex);
    state.asked = asked;
    state.good = good;
    state.data_folder = data_dir;
    state.kept_folder = kept;
    if (restored) {
      state.waiting_update = restored->first;
      state.status =
          UpdateStatus::ready(restored->first.version, update_release_info(restored->first).notes, restored->second);
    } else {
      state.status = UpdateStatus::idle(good);
    }
  }
  if (!start_thread) return;
  try {
    std::thread([&app] { update_check_loop(app); }).detach();
  } catch (const std::system_error& e) {
    diagnose(fmt::format("the thread did not start: {}", e.what()));
  }
}

UpdateStatus update_check(ipc::App& app, bool resume) {
  UpdatesState& state = updates_state(app);
  std::optional<UpdateRecord> waiting;
  {
    std::lock_guard lock(state.mutex);
    UpdateState now = state.status ? state.status->state : UpdateState::unavailable;
    if (now == UpdateState::unavailable || now == UpdateState::checking || now == UpdateState::downloading ||
        now == UpdateState::ready || now == UpdateState::installing)
      return state.status.value_or(UpdateStatus::unavailable());
    state.status = UpdateStatus::checking();
    if (resume) waiting = state.waiting_update;
  }
  app.events().emit(events::AppEvent::of(events::EventKind::update, UpdateStatus::checking()));
  if (waiting) {
    update_download_keep(app, *waiting);
    return update_status_get(app);
  }
  std::int64_t good_before = 0;
  std::string endpoint;
  {
    std::lock_guard lock(state.mutex);
    state.asked = now_seconds();
    update_record_write(state);
    good_before = state.good;
    if (state.config) endpoint = state.config->endpoint;
  }
  auto failed = [&](const std::string& text) {
    diagnose("the check failed: " + text);
    update_status_set(app, UpdateStatus::check_failed(good_before));
    return update_status_get(app);
  };
  auto updater = updater_build(state);
  if (!updater) return failed(updater.error().message);
  auto answer = updater->check();
  if (!answer && answer.error().code != "updater.no_platform") return failed(answer.error().message);
  update_mark_answered(state);
  std::int64_t good = good_of(state);
  if (!answer || !*answer) {
    {
      std::lock_guard lock(state.mutex);
      state.waiting_update.reset();
    }
    update_status_set(app, UpdateStatus::idle(good));
    return update_status_get(app);
  }
  const UpdateRecord& release = **answer;
  if (!update_folder_check(endpoint, release.url)) {
    diagnose("refused a package outside the update folder: " + release.url);
    update_status_set(app, UpdateStatus::failed(release.version, UpdateProblem::not_tarnos, good));
  } else if (!install_location_check(updater->config())) {
    update_status_set(app, UpdateStatus::failed(release.version, UpdateProblem::cant_replace, good));
  } else {
    update_download_keep(app, release);
  }
  return update_status_get(app);
}

void update_download_keep(ipc::App& app, const UpdateRecord& record) {
  UpdatesState& state = updates_state(app);
  ReleaseInfo info = update_release_info(record);
  update_status_set(app, UpdateStatus::downloading(record.version, info.notes, 0, info.size));
  std::int64_t received = 0;
  auto last = std::chrono::steady_clock::now();
  Progress progress = [&](std::size_t chunk, std::optional<std::int64_t> announced) {
    received += static_cast<std::int64_t>(chunk);
    auto now = std::chrono::steady_clock::now();
    if (now - last < kProgressGap) return;
    last = now;
    update_status_set(app,
                      UpdateStatus::downloading(record.version, info.notes, received, announced.value_or(info.size)));
  };
  auto updater = updater_build(state);
  auto package = updater ? updater->download(record, progress) : tl::unexpected(updater.error());
  if (!package) {
    diagnose("the download failed: " + package.error().message);
    std::int64_t good = 0;
    {
      std::lock_guard lock(state.mutex);
      state.waiting_update.reset();
      good = state.good;
    }
    if (package.error().code == "updater.signature")
      update_status_set(app, UpdateStatus::failed(record.version, UpdateProblem::not_tarnos, good));
    else
      update_status_set(app, UpdateStatus::check_failed(good));
    return;
  }
  std::optional<fs::path> kept;
  {
    std::lock_guard lock(state.mutex);
    kept = state.kept_folder;
  }
  if (!kept) return update_status_set(app, UpdateStatus::check_failed(good_of(state)));
  std::error_code ec;
  fs::remove_all(*kept, ec);
  fs::create_directories(*kept, ec);
  base::Result<void> written = ec ? base::fail("io.write", ec.message()) : base::Result<void>{};
  if (written) written = write_in_place(*kept / kPackageFile, *package);
  if (written) {
    Json manifest = record.manifest;
    if (manifest.is_object()) manifest[std::string(kKeptSizeKey)] = package->size();
    written = write_in_place(*kept / kManifestFile, manifest.dump());
  }
  if (!written) {
    diagnose("the download was not kept: " + written.error().message);
    return update_status_set(app, UpdateStatus::check_failed(good_of(state)));
  }
  {
    std::lock_guard lock(state.mutex);
    state.waiting_update = record;
  }
  update_status_set(app, UpdateStatus::ready(record.version, info.notes, static_cast<std::int64_t>(package->size())));
}

void install_waiting_update(ipc::App& app, bool restart) {
  UpdatesState& state = updates_state(app);
  // Whether to keep running after a failure: only for a restart without a pending quit.
  auto keep_running = [&] { return restart && !state.exit_after_install; };
  std::string version;
  bool waiting = false;
  {
    std::lock_guard lock(state.mutex);
    waiting = state.waiting_update.has_value();
    if (waiting) version = state.waiting_update->version;
  }
  if (!waiting) {
    if (keep_running()) return;
    return leave(app, state, false);
  }
  std::optional<std::string> no_backup =
      state.backup_before_update ? state.backup_before_update(app) : std::optional<std::string>("no library is open");
  if (no_backup) diagnose("no backup before the update: " + *no_backup);

  std::int64_t good = 0;
  std::optional<fs::path> kept;
  {
    std::lock_guard lock(state.mutex);
    good = state.good;
    kept = state.kept_folder;
  }
  auto give_up = [&](const UpdateStatus& status) {
    std::error_code ec;
    if (kept) fs::remove_all(*kept, ec);
    {
      std::lock_guard lock(state.mutex);
      state.waiting_update.reset();
    }
    update_status_set(app, status);
    if (!keep_running()) leave(app, state, false);
  };
  auto unusable = [&] {
    diagnose("the waiting download is gone or no longer passes its check");
    give_up(UpdateStatus::idle(good));
  };
  if (!kept) return unusable();
  auto manifest_text = base::read_file(*kept / kManifestFile);
  if (!manifest_text) return unusable();
  Json manifest = Json::parse(*manifest_text, nullptr, false);
  if (!manifest.is_object()) return unusable();
  manifest.erase(std::string(kKeptSizeKey));
  auto package = base::read_file(*kept / kPackageFile, std::size_t{1} << 32);
  if (!package) return unusable();
  auto updater = updater_build(state);
  if (!updater) return unusable();
  auto record = updater->record_from_manifest(manifest);
  if (!record || !*record) return unusable();
  auto done = updater->verify(**record, *package);
  if (done) done = updater->install(*package);
  if (!done) {
    diagnose("the update did not install: " + done.error().message);
    UpdateProblem problem =
        done.error().code == "updater.signature" ? UpdateProblem::not_tarnos : UpdateProblem::no_install;
    return give_up(UpdateStatus::failed(version, problem, good));
  }
  leave(app, state, restart);
}

}  // namespace tarno::app::updates
