// The highlights, notes and bookmarks of a library book read in a reader
// window: kept in the library the book belongs to (not in side files),
// changed in the library writer's turn on the blocking pool, each
// annotation change undoable and announced as "books-changed". A window
// reaches only the annotations of its own book and the bookmarks of its own
// file; when another library has been opened since, the calls are refused.
#pragma once

#include <cstdint>
#include <vector>

#include <tl/expected.hpp>

#include "app/ipc/app.h"
#include "app/ipc/ipc_error.h"
#include "app/reader/side_files.h"
#include "app/reader/state.h"
#include "reading/annotations.h"

namespace tarno::app::reader {

template <class T>
using NotesResult = tl::expected<T, ipc::IpcError>;

[[nodiscard]] std::string_view annotation_color_word(AnnotationColor color);

// REQUIRES: every function runs on a blocking-pool thread.
[[nodiscard]] NotesResult<std::vector<ReaderAnnotation>> library_annotations(ipc::App& app, const LibraryLink& link);
[[nodiscard]] NotesResult<ReaderAnnotation> library_annotation_add(ipc::App& app, const LibraryLink& link,
                                                                   reading::NewAnnotation annotation);
[[nodiscard]] NotesResult<ReaderAnnotation> library_annotation_update(ipc::App& app, const LibraryLink& link,
                                                                      std::int64_t id,
                                                                      const reading::AnnotationPatch& patch);
// The book's annotations after the removal.
[[nodiscard]] NotesResult<std::vector<ReaderAnnotation>> library_annotation_remove(ipc::App& app,
                                                                                   const LibraryLink& link,
                                                                                   std::int64_t id);
// The file's bookmarks after the change. REQUIRES: the bookmark checked and cleaned.
[[nodiscard]] NotesResult<std::vector<ReaderBookmark>> library_bookmark_add(ipc::App& app, const LibraryLink& link,
                                                                            const ReaderBookmark& bookmark);
[[nodiscard]] NotesResult<std::vector<ReaderBookmark>> library_bookmark_remove(ipc::App& app, const LibraryLink& link,
                                                                               std::string_view locator);

}  // namespace tarno::app::reader
