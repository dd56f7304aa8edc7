// The built-in list of on-disk neural voice models: per engine kind its model
// id, the speed a version must reach, and every published version with its
// archive size and digest and the files it unpacks to. Read-only data.
//   const ModelHistory& m = voice_catalogue()[0];   // "supertonic-3"
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarno::app::voices {

struct ModelFile {
  std::string path;  // relative to the model folder, "/" between components
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits; all "0" = not yet known
};

struct ModelVersion {
  std::uint32_t version = 0;
  std::uint64_t size_bytes = 0;  // of the archive
  std::string sha256;            // of the archive
  std::vector<ModelFile> files;
};

struct ModelHistory {
  std::string id;  // folder name inside "voices"
  float needed_speed = 1.0f;
  std::uint32_t latest = 0;
  std::vector<ModelVersion> versions;
};

inline constexpr std::size_t kEngineKinds = 3;  // tarno, mirel, kokoro, in this order

using VoiceCatalogue = std::array<ModelHistory, kEngineKinds>;

// The catalogue this build carries; made once, shared by every caller.
[[nodiscard]] const VoiceCatalogue& voice_catalogue();

// The version numbered `latest`. REQUIRES: the history holds it.
[[nodiscard]] const ModelVersion& latest_version(const ModelHistory& history);

}  // namespace tarno::app::voices
