// Send to Kindle's managed state: no job at start.
#pragma once

#include <mutex>

namespace tarno::app::kindle {

struct KindleJobState {
  std::mutex mutex;
};

}  // namespace tarno::app::kindle
