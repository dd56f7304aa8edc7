#include "app/ipc/app.h"

#include <cstdio>
#include <cstdlib>

namespace tarno::app::ipc::detail {

void state_registered_twice(std::string_view type_name) {
  std::fprintf(stderr, "state type registered twice: %.*s\n", static_cast<int>(type_name.size()), type_name.data());
  std::fflush(stderr);
  std::_Exit(101);
}

void state_not_registered(std::string_view type_name) {
  std::fprintf(stderr, "state not managed: %.*s\n", static_cast<int>(type_name.size()), type_name.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarno::app::ipc::detail
