// The assistant endpoint's managed state: none running at start.
#pragma once

#include <mutex>

namespace tarno::app::assistant {

struct McpRuntime {
  std::mutex mutex;  // no endpoint running at start
};

}  // namespace tarno::app::assistant
