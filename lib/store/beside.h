// Work an open leaves running beside a library handle, on a thread of its
// own (the sidebar's counts made on a connection of their own): the handle
// asks it to stop and waits for it as it closes.
#pragma once

#include <atomic>
#include <functional>

namespace tarno::store {

class Library;  // store/library.h

// Runs `job` on a thread of its own; `stop` turns true when the handle
// closes. False when no thread could be started (the job never runs).
bool library_beside_start(const Library& library, std::function<void(const std::atomic<bool>& stop)> job);
// Waits for the library's jobs to end, asking them to stop first when
// `stop`; the handle's destructor calls it with true.
void library_beside_wait(const Library& library, bool stop);

}  // namespace tarno::store
