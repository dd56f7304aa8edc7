// The add-on features' managed states: the loaded add-ons, sync accounts,
// catalogue browsing, metadata lookup runs and add-on tools. Empty at start.
#pragma once

#include <mutex>

namespace tarno::app::addons {

struct AddonsState {
  std::mutex mutex;
};

struct SyncState {
  std::mutex mutex;
};

struct CatalogueState {
  std::mutex mutex;
};

struct InfoState {
  std::mutex mutex;
};

struct ToolsState {
  std::mutex mutex;
};

}  // namespace tarno::app::addons
