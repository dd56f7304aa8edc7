// Small pieces every library feature uses: a store error as a command's
// answer, and one diagnostic line on stderr.
#pragma once

#include <string>

#include "app/ipc/ipc_error.h"
#include "store/error.h"

namespace tarno::app::library {

ipc::IpcError from_store(const store::LibraryError& error);

void log_line(const std::string& line);

}  // namespace tarno::app::library
