#include "upkeep/archive_save.h"

#include "upkeep/archive_gather.h"

namespace tarno::upkeep {
using namespace ::tarno::store;
}  // namespace tarno::upkeep

namespace tarno::upkeep {

LibraryError library_error_from_archive(const base::Error& error) {
  if (error.code == "library.corrupt") return LibraryError::corrupt(error.message);
  if (error.code == "library.foreign") return LibraryError::foreign();
  if (error.code == "library.read_only") return LibraryError::read_only();
  if (error.code == "library.disk_full") return LibraryError::disk_full();
  if (error.code == "library.io") return LibraryError::io(error.message);
  if (auto numbers = archive::newer_version_of(error))
    return LibraryError::newer_version(numbers->schema, numbers->known);
  return LibraryError::internal(error.code + ": " + error.message);
}

Result<archive::ArchiveSnapshot> metadata_archive_snapshot(Library& library) {
  if (!library.writable()) return fail(LibraryError::read_only());
  auto record = metadata_archive_gather(library);
  if (!record) return fail(record.error());
  library.archive_needs_writing = false;
  library.archive_snapshot_at = std::chrono::steady_clock::now();
  library.archive_generation += 1;
  archive::ArchiveSnapshot snapshot;
  snapshot.path = library.hidden_folder() / archive::kArchiveFileName;
  snapshot.record = std::move(*record);
  snapshot.writer = library.archive_writer;
  snapshot.generation = library.archive_generation;
  return snapshot;
}

Result<bool> metadata_archive_write(const archive::ArchiveSnapshot& snapshot) {
  auto written = archive::metadata_archive_write(snapshot.record, snapshot.path, *snapshot.writer, snapshot.generation);
  if (!written) return fail(library_error_from_archive(written.error()));
  return *written;
}

Result<void> metadata_archive_save(Library& library) {
  auto snapshot = metadata_archive_snapshot(library);
  if (!snapshot) return fail(snapshot.error());
  if (auto written = metadata_archive_write(*snapshot); !written) {
    library.archive_needs_writing = true;
    return fail(written.error());
  }
  return {};
}

}  // namespace tarno::upkeep
