// The reader windows' managed state: the open reader sessions by id and the
// wait record that openers of a session sleep on.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tarno::app::reader {

struct ReaderState {
  std::mutex mutex;  // guards the sessions (none at start)
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
  } wait;
};

}  // namespace tarno::app::reader
