// The self-updater: fetches the release manifest from the update endpoint,
// picks this platform's entry, compares versions, downloads the package (no
// redirects, 30-second timeout, user agent "TarnoBooks"), checks its minisign
// signature and installs it. The installed application is a folder holding the
// executable, its resources and the marker file; the package is that folder's
// content as a tar.gz. Installing stages the new folder beside the old one and
// swaps them by rename; the old one goes only once the new one is in place.
//
// Error codes: "updater.config" (cannot build), "updater.network",
// "updater.http", "updater.manifest", "updater.no_platform" (the manifest has
// no entry for this platform), "updater.signature" (the signature family: bad,
// another key, unsupported algorithm, malformed), "updater.install".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "app/updates/minisign.h"

namespace tarno::app::updates {

// Marker file beside the executable of an installed build; a developer build has none.
inline constexpr std::string_view kInstallMarker = ".tarnobooks-install";
// This build's entry in the manifest's "platforms" object.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct UpdaterConfig {
  std::string endpoint;         // first manifest address template; may hold {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;           // minisign public key (file text or its base64 line)
  std::string current_version;  // the running version
  std::filesystem::path executable;  // the running executable
  bool allow_plain_http = false;     // tests against a loopback server only; builds keep https
};

// The build's own configuration (endpoint and key from the build settings,
// empty by default) with this version and executable; nullopt when the
// endpoint or the key is empty.
[[nodiscard]] std::optional<UpdaterConfig> updater_config_read();

// Prepares the HTTP client once per process. Called at start-up on the
// set-up thread, so the TLS library's process state is not owned by a pool thread.
bool http_client_init();

// What a check reports: one release newer than the running one.
struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;  // the manifest's "notes" text
  std::string url;                   // package address
  std::string signature;             // minisign signature file text
  nlohmann::json manifest;           // the manifest as served

  bool operator==(const UpdateRecord&) const = default;
};

using Progress = std::function<void(std::size_t chunk, std::optional<std::int64_t> announced_total)>;

class Updater {
 public:
  // Errors: "updater.config" (empty or non-https endpoint, unusable key).
  [[nodiscard]] static base::Result<Updater> build(UpdaterConfig config);

  // Fetches the manifest: nullopt when nothing newer is offered.
  [[nodiscard]] base::Result<std::optional<UpdateRecord>> check() const;
  // Turns a manifest into a record as check() does.
  [[nodiscard]] base::Result<std::optional<UpdateRecord>> record_from_manifest(const nlohmann::json& manifest) const;
  // Downloads the package and verifies its signature; the bytes on success.
  [[nodiscard]] base::Result<std::string> download(const UpdateRecord& record, const Progress& progress) const;
  // Checks the package bytes against the record's signature.
  [[nodiscard]] base::Result<void> verify(const UpdateRecord& record, std::string_view package) const;
  // Unpacks the package into a staging folder beside the installed folder and swaps them.
  [[nodiscard]] base::Result<void> install(std::string_view package) const;

  [[nodiscard]] const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
  UpdaterConfig config_;
  MinisignKey key_;
};

// The installed application folder: the executable's folder when the marker
// file sits beside it; nullopt for a developer build.
[[nodiscard]] std::optional<std::filesystem::path> app_install_path(const std::filesystem::path& executable);

// -1, 0, 1 as `a` is older than, equal to or newer than `b` (dotted numbers,
// an optional leading "v", a "-pre" suffix sorting before the plain release).
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);

}  // namespace tarno::app::updates
