#include "app/ipc/version.h"

#include <mutex>
#include <optional>

namespace tarno::app::ipc {
namespace {

std::mutex version_mutex;
std::optional<std::string> version_slot;

}  // namespace

std::string app_version() {
  std::lock_guard lock(version_mutex);
  return version_slot ? *version_slot : std::string(kDefaultAppVersion);
}

void set_app_version(std::string version) {
  std::lock_guard lock(version_mutex);
  if (!version_slot) version_slot = std::move(version);
}

}  // namespace tarno::app::ipc
