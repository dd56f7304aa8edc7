#include "app/library/shared.h"

#include <cstdio>

namespace tarno::app::library {

ipc::IpcError from_store(const store::LibraryError& error) {
  return ipc::ipc_error_from_library(error.code(), error.display());
}

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

}  // namespace tarno::app::library
