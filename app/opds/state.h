// The OPDS server's managed state: no server running, no published address.
#pragma once

#include <mutex>

namespace tarno::app::opds {

struct OpdsState {
  std::mutex mutex;
};

}  // namespace tarno::app::opds
