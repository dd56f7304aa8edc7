// The calibre migration's managed state: no migration job at start.
#pragma once

#include <mutex>

namespace tarno::app::calibre {

struct CalibreState {
  std::mutex mutex;
};

}  // namespace tarno::app::calibre
