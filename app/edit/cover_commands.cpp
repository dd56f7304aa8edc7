// The cover commands: a picture from the request body, from a file, or from
// the open panel goes through one pipeline (size, signature, bounded decode
// before the lock; file write and the undoable change under it; cache copy
// and announcement after it); reset and fit change the book row alone.
#include "app/edit/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/books/args.h"
#include "app/books/task.h"
#include "app/edit/changes.h"
#include "app/ipc/app_state.h"
#include "app/library/state.h"
#include "app/library/library_status.h"
#include "bookserve/cover_scheme.h"
#include "edit/cover_files.h"
#include "edit/cover_set.h"
#include "meta/cover_store.h"
#include "meta/image_decode.h"
#include "store/library.h"
#include "store/library_settings.h"

namespace tarno::app::edit {
using books::IpcResult;
using ipc::Invocation;
using Json = nlohmann::json;
namespace records = ::tarno::records;
namespace store = ::tarno::store;

namespace {

struct CoverChange {
  std::optional<std::uint64_t> command;
  std::vector<records::ChangedBook> changed;
};

ipc::IpcError cover_error(store::CoverProblem problem) {
  return books::ipc_error_of(store::LibraryError::cover_problem(problem));
}

store::Result<void> book_exists(store::Library& library, std::int64_t id) {
  sql::Database& db = library.writer();
  auto st = db.prepare("SELECT 1 FROM books WHERE id = ?1");
  if (!st) return tl::unexpected(store::sql_error(db, st.error()));
  st->bind(1, id);
  auto row = st->step();
  if (!row) return tl::unexpected(store::sql_error(db, row.error()));
  if (!*row) return tl::unexpected(store::LibraryError::book_not_found());
  return {};
}

// Writes the cache copy and thumbnail; a failure is only reported.
void cover_cache_fill(ipc::App& app, const std::string& key, const std::string& bytes, std::string_view media_type,
                      const meta::DecodedImage& image) {
  auto* app_state = app.states().find<ipc::AppState>();
  if (!app_state || app_state->cover_cache_dir.empty()) return;
  meta::ExtractedCover cover{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::string(media_type)};
  auto saved = meta::cover_image_save(app_state->cover_cache_dir, key, cover, image);
  if (!saved) {
    const char* kind = saved.error() == meta::CoverError::Undecodable ? "Undecodable"
                       : saved.error() == meta::CoverError::TooLarge  ? "TooLarge"
                                                                      : "Io";
    std::fprintf(stderr, "cover thumbnail: %s\n", kind);
  }
  bookserve::cover_cache().forget_missing();
}

}  // namespace

IpcResult<Json> cover_from_bytes(ipc::App& app, std::int64_t book_id, std::string bytes) {
  if (bytes.size() > kMaxCoverBytes) return tl::unexpected(cover_error(store::CoverProblem::too_big));
  const std::string_view media_type = ::tarno::edit::cover_media_type(bytes);
  if (media_type.empty()) return tl::unexpected(cover_error(store::CoverProblem::unsupported));
  auto image = meta::image_decode_bounded(bytes, meta::kCoverDecodeLimits);
  if (!image)
    return tl::unexpected(cover_error(image.error() == meta::CoverError::TooLarge ? store::CoverProblem::too_many_pixels
                                                                                  : store::CoverProblem::damaged));
  std::string key;
  auto changed =
      books::with_library_writer<CoverChange>(app, [&](store::Library& library) -> store::Result<CoverChange> {
        if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
        if (auto found = book_exists(library, book_id); !found) return tl::unexpected(found.error());
        auto written = ::tarno::edit::book_cover_file_write(library, bytes, media_type);
        if (!written) return tl::unexpected(written.error());
        key = written->key;
        auto set = ::tarno::edit::book_cover_set(library, library.undo(), book_id, written->key);
        if (!set) {
          std::error_code ec;
          if (written->written) std::filesystem::remove(*written->written, ec);
          return tl::unexpected(set.error());
        }
        return CoverChange{set->command, std::move(set->changed)};
      });
  if (!changed) return tl::unexpected(changed.error());
  cover_cache_fill(app, key, bytes, media_type, *image);
  books_changed_run_renames(app, changed->changed, false);
  return change_outcome_json(changed->command, changed->changed.size(), key);
}

IpcResult<std::string> cover_file_read(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    const auto code = error == ENOENT ? ipc::IpcErrorCode::not_found : ipc::IpcErrorCode::internal;
    return tl::unexpected(ipc::IpcError{code, std::strerror(error), std::nullopt});
  }
  if (!S_ISREG(info.st_mode)) return tl::unexpected(ipc::invalid_request("not a file"));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxCoverBytes)
    return tl::unexpected(cover_error(store::CoverProblem::too_big));
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    return tl::unexpected(ipc::internal_error(fmt::format("cannot read {}", path)));
  return bytes;
}

std::optional<std::int64_t> book_header_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

namespace {

template <class R>
void answer(Invocation& inv, tl::expected<IpcResult<R>, ipc::IpcError> done) {
  if (!done) return ipc::reject(inv, done.error());
  if (!*done) return ipc::reject(inv, done->error());
  ipc::resolve(inv, Json(std::move(**done)));
}

void books_cover_set(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (!books::main_window(inv)) return;
    std::optional<std::int64_t> id;
    for (const auto& [name, value] : inv.headers)
      if (name == "x-tb-book") id = book_header_id(value);
    if (!id) return books::refuse(inv, "book expected");
    std::string* body = std::get_if<std::string>(&inv.body);
    if (!body) return books::refuse(inv, "picture bytes expected");
    if (body->size() > kMaxCoverBytes) return ipc::reject(inv, cover_error(store::CoverProblem::too_big));
    ipc::App& app = *inv.app;
    std::string bytes = std::move(*body);
    answer(inv, ipc::run_blocking([&] { return cover_from_bytes(app, *id, std::move(bytes)); }));
  });
}

void books_cover_from_file(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = books::arg_int(inv, "id");
    auto path = books::arg_text(inv, "path");
    if (!books::args_ok(inv, id, path) || !books::main_window(inv)) return;
    if (path->empty() || path->front() != '/') return books::refuse(inv, "absolute path expected");
    ipc::App& app = *inv.app;
    answer(inv, ipc::run_blocking([&]() -> IpcResult<Json> {
             auto bytes = cover_file_read(*path);
             if (!bytes) return tl::unexpected(bytes.error());
             return cover_from_bytes(app, *id, std::move(*bytes));
           }));
  });
}

void books_cover_choose(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = books::arg_int(inv, "id");
    if (!books::args_ok(inv, id) || !books::main_window(inv)) return;
    ipc::App& app = *inv.app;
    const std::string window = inv.window;
    auto picked = ipc::run_blocking([&] {
      return app.shell().choose_files(window, false, {"jpg", "jpeg", "png", "webp"});
    });
    if (!picked) return ipc::reject(inv, picked.error());
    if (picked->empty()) return ipc::resolve(inv, nullptr);
    std::string path = picked->front();
    if (path.rfind("file://", 0) == 0) path.erase(0, 7);
    if (path.empty() || path.front() != '/') return books::refuse(inv, "URL is not a valid path");
    answer(inv, ipc::run_blocking([&]() -> IpcResult<Json> {
             auto bytes = cover_file_read(path);
             if (!bytes) return tl::unexpected(bytes.error());
             return cover_from_bytes(app, *id, std::move(*bytes));
           }));
  });
}

void cover_row_change(Invocation&& inv, std::optional<bool> crop) {
  auto id = books::arg_int(inv, "id");
  if (!id) return ipc::reject_text(inv, id.error());
  std::optional<bool> wanted;
  if (crop) {
    auto flag = books::arg_flag(inv, "crop");
    if (!flag) return ipc::reject_text(inv, flag.error());
    wanted = *flag;
  }
  if (!books::main_window(inv)) return;
  ipc::App& app = *inv.app;
  auto done = ipc::run_blocking([&]() -> IpcResult<CoverChange> {
    return books::with_library_writer<CoverChange>(app, [&](store::Library& library) -> store::Result<CoverChange> {
      if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
      if (auto found = book_exists(library, *id); !found) return tl::unexpected(found.error());
      auto outcome = wanted ? ::tarno::edit::book_cover_fit(library, library.undo(), *id, *wanted)
                            : ::tarno::edit::book_cover_set(library, library.undo(), *id, std::nullopt);
      if (!outcome) return tl::unexpected(outcome.error());
      return CoverChange{outcome->command, std::move(outcome->changed)};
    });
  });
  if (!done) return ipc::reject(inv, done.error());
  if (!*done) return ipc::reject(inv, done->error());
  books_changed_run_renames(app, (*done)->changed, false);
  ipc::resolve(inv, change_outcome_json((*done)->command, (*done)->changed.size()));
}

void books_cover_reset(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { cover_row_change(std::move(inv), std::nullopt); });
}

void books_cover_fit(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { cover_row_change(std::move(inv), true); });
}

constexpr ipc::CommandRow kCoverCommandsRows[] = {
    {"books_cover_set", ipc::CommandKind::async, books_cover_set},
    {"books_cover_from_file", ipc::CommandKind::async, books_cover_from_file},
    {"books_cover_choose", ipc::CommandKind::async, books_cover_choose},
    {"books_cover_reset", ipc::CommandKind::async, books_cover_reset},
    {"books_cover_fit", ipc::CommandKind::async, books_cover_fit},
};

}  // namespace

std::span<const ipc::CommandRow> cover_command_rows() { return kCoverCommandsRows; }

}  // namespace tarno::app::edit
