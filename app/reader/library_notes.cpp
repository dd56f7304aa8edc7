#include "app/reader/library_notes.h"

#include <algorithm>
#include <array>

#include "app/books/frame.h"
#include "app/library/library_status.h"
#include "reading/bookmarks.h"
#include "store/library.h"

namespace tarno::app::reader {
namespace {

using ipc::IpcError;
using ipc::IpcErrorCode;
namespace store = ::tarno::store;

constexpr std::array<std::string_view, 5> kSources = {"reader", "kobo", "kindle", "koreader", "pocketbook"};

ReaderAnnotation reader_annotation_of(const reading::Annotation& a) {
  ReaderAnnotation r;
  r.id = a.id;
  r.cfi = a.cfi;
  r.text_excerpt = a.text_excerpt;
  r.context_before = a.context_before;
  r.context_after = a.context_after;
  r.color = annotation_color_from(a.color).value_or(AnnotationColor::amber);
  r.note = a.note;
  r.chapter = a.chapter;
  const auto* s = std::find(kSources.begin(), kSources.end(), a.source);
  r.source = s == kSources.end() ? AnnotationSource::reader : static_cast<AnnotationSource>(s - kSources.begin());
  r.created_at = a.created_at;
  r.updated_at = a.updated_at;
  return r;
}

// The book of the session's file in the open library, or why there is none.
store::Result<std::int64_t> session_book(store::Library& library, const LibraryLink& link) {
  if (!library::is_same_path(library.root, link.library_root))
    return tl::unexpected(store::LibraryError::invalid("the book's library is no longer open"));
  auto book = reading::file_book_lookup(library.writer(), link.file_id);
  if (!book) return tl::unexpected(book.error());
  if (!*book) return tl::unexpected(store::LibraryError::book_not_found());
  return **book;
}

store::Result<std::vector<ReaderAnnotation>> book_annotations(store::Library& library, std::int64_t book) {
  auto rows = reading::annotations_of_book(library.writer(), book);
  if (!rows) return tl::unexpected(rows.error());
  std::vector<ReaderAnnotation> out;
  for (const auto& row : *rows) out.push_back(reader_annotation_of(row));
  return out;
}

// Refuses an annotation of another book than the window's.
store::Result<void> own_annotation(store::Library& library, std::int64_t book, std::int64_t id) {
  auto row = reading::get_annotation(library.writer(), id);
  if (!row) return tl::unexpected(row.error());
  if (*row && (*row)->book_id != book) return tl::unexpected(store::LibraryError::book_not_found());
  return {};
}

void announce(ipc::App& app, const reading::AnnotationChangeResult& result) {
  std::vector<library::BookChange> changes;
  for (auto [book, revision] : result.changed) changes.push_back({book, revision, library::BookChangeKind::updated});
  if (!changes.empty()) library::books_changed_notify(app, std::move(changes));
}

store::Result<std::vector<ReaderBookmark>> file_bookmarks(store::Library& library, const LibraryLink& link) {
  auto rows = reading::bookmarks_read(library.writer(), link.file_id);
  if (!rows) return tl::unexpected(rows.error());
  std::vector<ReaderBookmark> out;
  for (auto& b : *rows)
    out.push_back(ReaderBookmark{std::move(b.locator), b.fraction, std::move(b.excerpt), std::move(b.created_at)});
  return out;
}

}  // namespace

std::string_view annotation_color_word(AnnotationColor color) {
  constexpr std::array<std::string_view, 4> kColors = {"amber", "sage", "slate", "rose"};
  return kColors[static_cast<std::size_t>(color)];
}

NotesResult<std::vector<ReaderAnnotation>> library_annotations(ipc::App& app, const LibraryLink& link) {
  return books::with_library_writer<std::vector<ReaderAnnotation>>(
      app, [&](store::Library& library) -> store::Result<std::vector<ReaderAnnotation>> {
        auto book = session_book(library, link);
        if (!book) return tl::unexpected(book.error());
        return book_annotations(library, *book);
      });
}

NotesResult<ReaderAnnotation> library_annotation_add(ipc::App& app, const LibraryLink& link,
                                                     reading::NewAnnotation annotation) {
  reading::AnnotationChangeResult result;
  auto added = books::with_library_writer<ReaderAnnotation>(
      app, [&](store::Library& library) -> store::Result<ReaderAnnotation> {
        auto book = session_book(library, link);
        if (!book) return tl::unexpected(book.error());
        annotation.file_id = link.file_id;
        auto r = reading::annotation_insert(library, *book, annotation);
        if (!r) return tl::unexpected(r.error());
        result = std::move(*r);
        return reader_annotation_of(*result.annotation);
      });
  if (added) announce(app, result);
  return added;
}

NotesResult<ReaderAnnotation> library_annotation_update(ipc::App& app, const LibraryLink& link, std::int64_t id,
                                                        const reading::AnnotationPatch& patch) {
  reading::AnnotationChangeResult result;
  auto changed = books::with_library_writer<ReaderAnnotation>(
      app, [&](store::Library& library) -> store::Result<ReaderAnnotation> {
        auto book = session_book(library, link);
        if (!book) return tl::unexpected(book.error());
        if (auto own = own_annotation(library, *book, id); !own) return tl::unexpected(own.error());
        auto r = reading::annotation_update(library, id, patch);
        if (!r) return tl::unexpected(r.error());
        result = std::move(*r);
        return reader_annotation_of(*result.annotation);
      });
  if (changed) announce(app, result);
  return changed;
}

NotesResult<std::vector<ReaderAnnotation>> library_annotation_remove(ipc::App& app, const LibraryLink& link,
                                                                     std::int64_t id) {
  reading::AnnotationChangeResult result;
  auto left = books::with_library_writer<std::vector<ReaderAnnotation>>(
      app, [&](store::Library& library) -> store::Result<std::vector<ReaderAnnotation>> {
        auto book = session_book(library, link);
        if (!book) return tl::unexpected(book.error());
        if (auto own = own_annotation(library, *book, id); !own) return tl::unexpected(own.error());
        auto r = reading::annotation_delete(library, id);
        if (!r) return tl::unexpected(r.error());
        result = std::move(*r);
        return book_annotations(library, *book);
      });
  if (left) announce(app, result);
  return left;
}

NotesResult<std::vector<ReaderBookmark>> library_bookmark_add(ipc::App& app, const LibraryLink& link,
                                                              const ReaderBookmark& bookmark) {
  return books::with_library_writer<std::vector<ReaderBookmark>>(
      app, [&](store::Library& library) -> store::Result<std::vector<ReaderBookmark>> {
        if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
        if (auto book = session_book(library, link); !book) return tl::unexpected(book.error());
        auto added = reading::bookmark_add(
            library.writer(), link.file_id,
            reading::Bookmark{bookmark.cfi, bookmark.fraction, bookmark.excerpt, bookmark.created_at});
        if (!added) return tl::unexpected(added.error());
        return file_bookmarks(library, link);
      });
}

NotesResult<std::vector<ReaderBookmark>> library_bookmark_remove(ipc::App& app, const LibraryLink& link,
                                                                 std::string_view locator) {
  return books::with_library_writer<std::vector<ReaderBookmark>>(
      app, [&](store::Library& library) -> store::Result<std::vector<ReaderBookmark>> {
        if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
        if (auto book = session_book(library, link); !book) return tl::unexpected(book.error());
        auto removed = reading::bookmark_remove(library.writer(), link.file_id, locator);
        if (!removed) return tl::unexpected(removed.error());
        return file_bookmarks(library, link);
      });
}

}  // namespace tarno::app::reader
