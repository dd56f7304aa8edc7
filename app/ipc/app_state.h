// AppState: the start-up facts about where this user's data lives, registered
// once by the set-up hook and never changed afterwards (so read without a lock).
#pragma once

#include <filesystem>

namespace tarno::app::ipc {

struct AppState {
  std::filesystem::path data_dir;  // always set, also when it could not be created
  std::filesystem::path cache_dir;
  std::filesystem::path default_library_dir;  // where the default library is made
  bool data_dir_overridden = false;           // came from TARNOBOOKS_DATA_DIR
  bool data_dir_ready = false;                // the data folder exists
  std::filesystem::path cover_cache_dir;      // the cover cache every library shares; empty when unknown
};

}  // namespace tarno::app::ipc
