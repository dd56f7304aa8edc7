// The OPDS server's managed state: no server running, no published address.
// Its lock stays private; the server's member functions take it briefly when
// they come.
#pragma once

#include <mutex>

namespace tarno::app::opds {

class OpdsState {
 private:
  [[maybe_unused]] std::mutex mutex_;
};

}  // namespace tarno::app::opds
