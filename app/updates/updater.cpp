#include "app/updates/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/ipc/version.h"

#ifndef TB_UPDATE_ENDPOINT
#define TB_UPDATE_ENDPOINT ""
#endif
#ifndef TB_UPDATE_PUBKEY
#define TB_UPDATE_PUBKEY ""
#endif

namespace tarno::app::updates {
namespace fs = std::filesystem;

namespace {

constexpr long kTimeoutSeconds = 30;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

struct Fetch {
  std::string body;
  const Progress* progress = nullptr;
  CURL* curl = nullptr;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* f = static_cast<Fetch*>(user);
  std::size_t n = size * count;
  f->body.append(data, n);
  if (f->progress && *f->progress) {
    curl_off_t length = -1;
    curl_easy_getinfo(f->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*f->progress)(n, length >= 0 ? std::optional<std::int64_t>(length) : std::nullopt);
  }
  return n;
}

// GET without following redirects. Errors: "updater.network", "updater.http".
base::Result<std::string> http_get(const std::string& url, bool allow_plain_http, const Progress* progress) {
  std::unique_ptr<CURL, CurlDeleter> curl(http_client_init() ? curl_easy_init() : nullptr);
  if (!curl) return base::fail("updater.network", "the HTTP client could not start");
  Fetch fetch{{}, progress, curl.get()};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "TarnoBooks");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &fetch);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) return base::fail("updater.network", fmt::format("{}: {}", url, curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return base::fail("updater.http", fmt::format("{}: expected a 2xx answer, found {}", url, status));
  return std::move(fetch.body);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

std::string expand_endpoint(std::string url, const UpdaterConfig& config) {
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", "x86_64");
  replace_all(url, "{{current_version}}", config.current_version);
  return url;
}

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

// An archive member's path, checked to stay inside the staging folder.
std::optional<fs::path> member_path(const char* name) {
  if (!name) return std::nullopt;
  fs::path p(name);
  if (p.is_absolute() || p.empty()) return std::nullopt;
  for (const fs::path& part : p)
    if (part == "..") return std::nullopt;
  return p;
}

base::Result<void> unpack(std::string_view package, const fs::path& into) {
  std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Member names are checked by member_path and rooted at the staging folder,
  // so the written paths are absolute by design; symlinks are never followed.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return base::fail("updater.install", fmt::format("not a tar.gz package: {}", archive_error_string(in.get())));
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    auto rel = member_path(archive_entry_pathname(entry));
    if (!rel)
      return base::fail("updater.install",
                        fmt::format("package member {:?} leaves the folder", archive_entry_pathname(entry)));
    archive_entry_set_pathname(entry, (into / *rel).c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      auto target = member_path(link);
      if (!target) return base::fail("updater.install", fmt::format("package hard link {:?} leaves the folder", link));
      archive_entry_set_hardlink(entry, (into / *target).c_str());
    }
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return base::fail("updater.install",
                        fmt::format("cannot unpack {}: {}", rel->string(), archive_error_string(out.get())));
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = ARCHIVE_OK;
    while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
        return base::fail("updater.install",
                          fmt::format("cannot write {}: {}", rel->string(), archive_error_string(out.get())));
    if (r != ARCHIVE_EOF)
      return base::fail("updater.install",
                        fmt::format("damaged package at {}: {}", rel->string(), archive_error_string(in.get())));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return base::fail("updater.install", archive_error_string(out.get()));
  }
  if (rc != ARCHIVE_EOF)
    return base::fail("updater.install", fmt::format("damaged package: {}", archive_error_string(in.get())));
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return base::fail("updater.install", archive_error_string(out.get()));
  return {};
}

// Puts `staged` in the place of `installed`; the old folder is set aside
// first and only removed once the new one is in place, or put back on failure.
base::Result<void> swap_in(const fs::path& staged, const fs::path& installed) {
  fs::path aside = installed.parent_path() / fmt::format(".{}.old-{}", installed.filename().string(), random_suffix());
  std::error_code ec;
  fs::rename(installed, aside, ec);
  if (ec)
    return base::fail("updater.install", fmt::format("cannot set {} aside: {}", installed.string(), ec.message()));
  fs::rename(staged, installed, ec);
  if (ec) {
    std::error_code back;
    fs::rename(aside, installed, back);
    return base::fail("updater.install", fmt::format("cannot move the new folder in place: {}", ec.message()));
  }
  fs::remove_all(aside, ec);  // best effort: the new folder is already in place
  return {};
}

}  // namespace

bool http_client_init() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::optional<UpdaterConfig> updater_config_read() {
  UpdaterConfig c;
  c.endpoint = TB_UPDATE_ENDPOINT;
  c.pubkey = TB_UPDATE_PUBKEY;
  if (c.endpoint.empty() || c.pubkey.empty()) return std::nullopt;
  c.current_version = ipc::app_version();
  std::error_code ec;
  c.executable = fs::read_symlink("/proc/self/exe", ec);
  return c;
}

std::optional<fs::path> app_install_path(const fs::path& executable) {
  if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
  fs::path folder = executable.parent_path();
  std::error_code ec;
  if (!fs::is_regular_file(folder / kInstallMarker, ec)) return std::nullopt;
  return folder;
}

int compare_versions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) {
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
    std::size_t dash = v.find_first_of("-+");
    std::string_view core = v.substr(0, dash);
    std::string pre = dash != std::string_view::npos && v[dash] == '-' ? std::string(v.substr(dash + 1)) : "";
    std::vector<std::uint64_t> nums;
    while (true) {
      std::size_t dot = core.find('.');
      std::uint64_t n = 0;
      for (char c : core.substr(0, dot))
        if (c >= '0' && c <= '9') n = n * 10 + static_cast<std::uint64_t>(c - '0');
      nums.push_back(n);
      if (dot == std::string_view::npos) break;
      core.remove_prefix(dot + 1);
    }
    return std::pair{nums, pre};
  };
  auto [na, pa] = split(a);
  auto [nb, pb] = split(b);
  std::size_t n = std::max(na.size(), nb.size());
  na.resize(n);
  nb.resize(n);
  if (na != nb) return na < nb ? -1 : 1;
  if (pa == pb) return 0;
  if (pa.empty()) return 1;
  if (pb.empty()) return -1;
  return pa < pb ? -1 : 1;
}

base::Result<Updater> Updater::build(UpdaterConfig config) {
  if (config.endpoint.empty()) return base::fail("updater.config", "no update endpoint is configured");
  bool https = config.endpoint.rfind("https://", 0) == 0;
  bool http = config.endpoint.rfind("http://", 0) == 0;
  if (!https && !(http && config.allow_plain_http))
    return base::fail("updater.config", fmt::format("the update endpoint must use https: {}", config.endpoint));
  auto key = minisign_key_parse(config.pubkey);
  if (!key) return base::fail("updater.config", fmt::format("the update key is unusable: {}", key.error().message));
  return Updater(std::move(config), *key);
}

base::Result<std::optional<UpdateRecord>> Updater::check() const {
  auto body = http_get(expand_endpoint(config_.endpoint, config_), config_.allow_plain_http, nullptr);
  if (!body) return tl::unexpected(body.error());
  auto manifest = nlohmann::json::parse(*body, nullptr, false);
  if (manifest.is_discarded()) return base::fail("updater.manifest", "the update manifest is not JSON");
  return record_from_manifest(manifest);
}

base::Result<std::optional<UpdateRecord>> Updater::record_from_manifest(const nlohmann::json& manifest) const {
  if (!manifest.is_object()) return base::fail("updater.manifest", "the update manifest is not a JSON object");
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return base::fail("updater.manifest", "the update manifest has no version text");
  UpdateRecord r;
  r.version = version->get<std::string>();
  if (!r.version.empty() && (r.version[0] == 'v' || r.version[0] == 'V')) r.version.erase(0, 1);
  if (compare_versions(r.version, config_.current_version) <= 0) return std::nullopt;
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return base::fail("updater.manifest", "the update manifest has no platforms object");
  auto entry = platforms->find(std::string(kPlatformKey));
  if (entry == platforms->end())
    return base::fail("updater.no_platform", fmt::format("the update manifest has no entry for {}", kPlatformKey));
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return base::fail("updater.manifest", fmt::format("the entry for {} lacks url or signature", kPlatformKey));
  r.url = (*entry)["url"].get<std::string>();
  // The signature file has four lines, so manifests carry it base64-encoded.
  std::string sig = (*entry)["signature"].get<std::string>();
  auto decoded = base64_decode(sig);
  r.signature = decoded ? *decoded : sig;
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    r.notes = notes->get<std::string>();
  r.manifest = manifest;
  return r;
}

base::Result<void> Updater::verify(const UpdateRecord& record, std::string_view package) const {
  auto sig = minisign_signature_parse(record.signature);
  if (!sig) return base::fail("updater.signature", sig.error().message);
  if (auto ok = minisign_verify(package, *sig, key_); !ok) return base::fail("updater.signature", ok.error().message);
  return {};
}

base::Result<std::string> Updater::download(const UpdateRecord& record, const Progress& progress) const {
  if (!config_.allow_plain_http && record.url.rfind("https://", 0) != 0)
    return base::fail("updater.network", fmt::format("the package address must use https: {}", record.url));
  auto bytes = http_get(record.url, config_.allow_plain_http, &progress);
  if (!bytes) return bytes;
  if (auto ok = verify(record, *bytes); !ok) return tl::unexpected(ok.error());
  return bytes;
}

base::Result<void> Updater::install(std::string_view package) const {
  auto installed = app_install_path(config_.executable);
  if (!installed) return base::fail("updater.install", "the running build is not an installed application folder");
  fs::path staged =
      installed->parent_path() / fmt::format(".{}.new-{}", installed->filename().string(), random_suffix());
  std::error_code ec;
  fs::create_directory(staged, ec);
  if (ec) return base::fail("updater.install", fmt::format("cannot stage {}: {}", staged.string(), ec.message()));
  auto done = unpack(package, staged);
  if (done && (!fs::is_regular_file(staged / kInstallMarker, ec) ||
               !fs::is_regular_file(staged / config_.executable.filename(), ec)))
    done = base::fail("updater.install", "the package does not hold an installed application folder");
  if (done) done = swap_in(staged, *installed);
  if (!done) fs::remove_all(staged, ec);
  return done;
}

}  // namespace tarno::app::updates
