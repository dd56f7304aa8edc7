// The calibre migration's managed state: no migration job at start. Its lock
// stays private; the job's member functions take it briefly when they come.
#pragma once

#include <mutex>

namespace tarno::app::calibre {

class CalibreState {
 private:
  [[maybe_unused]] std::mutex mutex_;
};

}  // namespace tarno::app::calibre
