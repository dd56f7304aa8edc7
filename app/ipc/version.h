// The application version text: one process-wide slot, written once by the
// set-up hook and read by get_app_info, library opening and add-on checks.
#pragma once

#include <string>
#include <string_view>

namespace tarno::app::ipc {

// The text before anything is recorded.
inline constexpr std::string_view kDefaultAppVersion = "2.4.0";

// The recorded version, or kDefaultAppVersion before it is set.
[[nodiscard]] std::string app_version();
// Records `version` unless one is recorded already (the first value stays).
void set_app_version(std::string version);

}  // namespace tarno::app::ipc
