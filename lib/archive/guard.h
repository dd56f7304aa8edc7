// The writer guard of one library's metadata archive: serialises the writes
// of that archive and remembers the generation of the last snapshot written.
// Kept apart from the records so that the library handle can hold one cheaply.
#pragma once

#include <cstdint>
#include <mutex>

namespace tarno::archive {

struct ArchiveGuard {
  std::mutex mutex;
  std::uint64_t written_generation = 0;  // guarded by `mutex`; only grows
};

}  // namespace tarno::archive
