#include "app/books/file_actions.h"

#include <array>
#include <mutex>
#include <system_error>

#include "base/time.h"
#include "app/books/rows_json.h"
#include "app/books/task.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "app/library/library_status.h"
#include "query/query_rows.h"
#include "query/query_sql.h"
#include "app/library/state.h"

namespace tarno::app::books {
namespace store = ::tarno::store;
namespace records = ::tarno::records;
namespace query = ::tarno::query;
namespace fs = std::filesystem;
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

std::mutex opener_mutex;
ReaderOpener& opener_slot() {
  static ReaderOpener opener;
  return opener;
}

struct FormatMime {
  std::string_view format;
  std::string_view mime;
};
// Types of the shared MIME database; "kepub" is an EPUB with reader markup.
constexpr std::array<FormatMime, 28> kMimeTypes = {{
    {"epub", "application/epub+zip"},
    {"kepub", "application/epub+zip"},
    {"fb2", "application/x-fictionbook+xml"},
    {"fb2.zip", "application/x-zip-compressed-fb2"},
    {"fbz", "application/x-zip-compressed-fb2"},
    {"pdf", "application/pdf"},
    {"mobi", "application/x-mobipocket-ebook"},
    {"azw", "application/vnd.amazon.ebook"},
    {"azw3", "application/vnd.amazon.mobi8-ebook"},
    {"azw4", "application/vnd.amazon.ebook"},
    {"kfx", "application/vnd.amazon.ebook"},
    {"djvu", "image/vnd.djvu"},
    {"djv", "image/vnd.djvu"},
    {"cbz", "application/vnd.comicbook+zip"},
    {"cbr", "application/vnd.comicbook-rar"},
    {"cb7", "application/x-cb7"},
    {"txt", "text/plain"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"lit", "application/x-ms-reader"},
    {"lrf", "application/x-sony-bbeb"},
    {"pdb", "application/vnd.palm"},
    {"prc", "application/x-mobipocket-ebook"},
    {"chm", "application/vnd.ms-htmlhelp"},
    {"htmlz", "application/zip"},
    {"txtz", "application/zip"},
}};

constexpr std::array<std::string_view, 7> kReaderFormats = {"epub", "kepub", "pdf", "cbz", "fb2", "fbz", "fb2.zip"};

bool reader_format(std::string_view format) {
  return std::find(kReaderFormats.begin(), kReaderFormats.end(), format) != kReaderFormats.end();
}

IpcResult<records::BookRecord> book_read(ipc::App& app, std::int64_t id) {
  return with_library_reader<records::BookRecord>(
      app, [&](query::QueryContext& context) { return records::read_book(context.connection, id); });
}

IpcResult<fs::path> library_root(ipc::App& app) {
  auto status = library::library_status_current(app.states().get<library::LibraryState>());
  if (!status.path) return tl::unexpected(no_library_error());
  return fs::path(*status.path);
}

IpcResult<fs::path> file_path_of(ipc::App& app, const records::BookFileRecord& file) {
  auto root = library_root(app);
  if (!root) return tl::unexpected(root.error());
  return library_file_path(*root, file.path);
}

ipc::IpcError fs_error(const std::error_code& ec) {
  ipc::IpcErrorCode code = ipc::IpcErrorCode::internal;
  switch (static_cast<std::errc>(ec.value())) {
    case std::errc::no_such_file_or_directory:
      code = ipc::IpcErrorCode::not_found;
      break;
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
    case std::errc::read_only_file_system:
      code = ipc::IpcErrorCode::read_only;
      break;
    case std::errc::file_exists:
      code = ipc::IpcErrorCode::conflict;
      break;
    case std::errc::invalid_argument:
      code = ipc::IpcErrorCode::invalid_request;
      break;
    case std::errc::no_space_on_device:
      code = ipc::IpcErrorCode::disk_full;
      break;
    default:
      break;
  }
  return ipc::IpcError{code, ec.message(), std::nullopt};
}

// True when `path` is `root` or lies under it, component by component.
bool starts_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

IpcResult<void> open_checked(ipc::App& app, const fs::path& file, const fs::path& root, const std::string& mime) {
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return tl::unexpected(fs_error(ec));
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return tl::unexpected(fs_error(ec));
  const fs::path hidden = canonical_root / ".tarnobooks";
  const bool regular = fs::is_regular_file(canonical, ec) && !ec;
  if (!starts_with(canonical, canonical_root) || starts_with(canonical, hidden) || !regular)
    return tl::unexpected(ipc::invalid_request("outside the library"));
  auto opened = app.shell().open_with_default_app(canonical.string(), mime);
  if (!opened) return tl::unexpected(ipc::internal_error(opened.error().message));
  return {};
}

IpcResult<void> reveal(ipc::App& app, const fs::path& file) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return tl::unexpected(ipc::internal_error(ec.message()));
  auto shown = app.shell().show_in_file_manager(canonical.string());
  if (!shown) return tl::unexpected(ipc::internal_error(shown.error().message));
  return {};
}

const records::BookFileRecord* reveal_choose(const std::vector<records::BookFileRecord>& files,
                                             std::optional<std::int64_t> file_id) {
  if (file_id) {
    for (const auto& f : files)
      if (f.id == *file_id) return &f;
    return nullptr;
  }
  for (const auto& f : files)
    if (!f.missing && !f.derived_from) return &f;
  for (const auto& f : files)
    if (!f.missing) return &f;
  return nullptr;
}

void books_reveal(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto file = arg_int_optional(inv, "file");
    if (!args_ok(inv, id, file) || !main_window(inv)) return;
    ipc::App& app = *inv.app;
    auto record = ipc::run_blocking([&] { return book_read(app, *id); });
    if (!record) return ipc::reject(inv, record.error());
    if (!*record) return ipc::reject(inv, record->error());
    const records::BookFileRecord* chosen = reveal_choose((*record)->files, *file);
    if (!chosen) return refuse(inv, "no such file");
    auto path = file_path_of(app, *chosen);
    if (!path) return ipc::reject(inv, path.error());
    answer_blocking(inv, [&] { return reveal(app, *path); });
  });
}

void books_open_system(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto file = arg_int(inv, "file");
    if (!args_ok(inv, id, file) || !main_window(inv)) return;
    ipc::App& app = *inv.app;
    auto record = ipc::run_blocking([&] { return book_read(app, *id); });
    if (!record) return ipc::reject(inv, record.error());
    if (!*record) return ipc::reject(inv, record->error());
    const records::BookFileRecord* chosen = nullptr;
    for (const auto& f : (*record)->files)
      if (f.id == *file && !f.missing) chosen = &f;
    if (!chosen) return refuse(inv, "no such file");
    auto path = file_path_of(app, *chosen);
    if (!path) return ipc::reject(inv, path.error());
    auto root = library_root(app);
    if (!root) return ipc::reject(inv, root.error());
    auto mime = book_format_mime(chosen->format);
    if (!mime)
      return ipc::reject(inv, ipc::internal_error(fmt::format("no application opens {} files", chosen->format)));
    answer_blocking(inv, [&, mime = std::string(*mime)] { return open_checked(app, *path, *root, mime); });
  });
}

// Records the opening in the book's reading state; the (id, revision) to
// announce, or none when the library is read-only.
store::Result<std::optional<std::int64_t>> opening_record(store::Library& library, std::int64_t id,
                                                          const std::optional<records::ReadingState>& before) {
  if (!library.writable()) return std::optional<std::int64_t>();
  sql::Database& db = library.writer();
  records::ReadingState state = before.value_or(records::ReadingState{});
  if (state.status != records::reading_status::finished) state.status = records::reading_status::reading;
  state.last_opened_at = base::now_utc();
  if (auto begun = store::exec_sql(db, "BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
  auto work = [&]() -> store::Result<std::int64_t> {
    if (auto w = records::write_reading_state(db, id, state, false); !w) return tl::unexpected(w.error());
    auto bump = query::prepare_query(db, "UPDATE books SET revision = revision + 1 WHERE id = ?1 RETURNING revision");
    if (!bump) return tl::unexpected(bump.error());
    bump->bind(1, id);
    auto revision = query::read_count(db, *bump);
    if (!revision) return tl::unexpected(revision.error());
    bump->reset();
    if (auto c = store::exec_sql(db, "COMMIT"); !c) return tl::unexpected(c.error());
    return *revision;
  };
  auto revision = work();
  if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  if (!revision) return tl::unexpected(revision.error());
  return std::optional<std::int64_t>(*revision);
}

void books_read(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto file = arg_int_optional(inv, "file");
    if (!args_ok(inv, id, file) || !main_window(inv)) return;
    ipc::App& app = *inv.app;
    auto record = ipc::run_blocking([&] { return book_read(app, *id); });
    if (!record) return ipc::reject(inv, record.error());
    if (!*record) return ipc::reject(inv, record->error());
    const records::BookFileRecord* chosen = reader_file_choose((*record)->files, *file);
    if (!chosen)
      return ipc::reject(inv, ipc::IpcError{ipc::IpcErrorCode::invalid_request, "no file the reader opens",
                                            ipc::IpcErrorDetail::ReaderUnsupported});
    auto path = file_path_of(app, *chosen);
    if (!path) return ipc::reject(inv, path.error());
    auto root = library_root(app);
    if (!root) return ipc::reject(inv, root.error());
    ReaderOpener opener;
    {
      std::lock_guard lock(opener_mutex);
      opener = opener_slot();
    }
    if (!opener) return ipc::reject(inv, ipc::internal_error("the reader is not available"));
    auto opened = opener(app, ReaderOpenRequest{*path, *id, chosen->id, chosen->derived_from, *root});
    if (!opened) return ipc::reject(inv, opened.error());
    if (*opened) {
      const auto before = (*record)->reading;
      auto recorded = ipc::run_blocking([&] {
        return with_library_writer<std::optional<std::int64_t>>(
            app, [&](store::Library& library) { return opening_record(library, *id, before); });
      });
      IpcResult<std::optional<std::int64_t>> outcome =
          recorded ? std::move(*recorded) : tl::unexpected(recorded.error());
      if (!outcome) {
        std::fprintf(stderr, "reading state not recorded: %s\n", outcome.error().message.c_str());
      } else if (*outcome) {
        // Only this book's row changed: the list refreshes that row alone.
        library::books_changed_notify(app, {{*id, **outcome, library::BookChangeKind::updated}});
      }
    }
    ipc::resolve(inv, nullptr);
  });
}

constexpr ipc::CommandRow kFileActionsRows[] = {
    {"books_read", ipc::CommandKind::async, books_read},
    {"books_reveal", ipc::CommandKind::async, books_reveal},
    {"books_open_system", ipc::CommandKind::async, books_open_system},
};

}  // namespace

std::span<const ipc::CommandRow> file_command_rows() { return kFileActionsRows; }

void reader_opener_set(ReaderOpener opener) {
  std::lock_guard lock(opener_mutex);
  opener_slot() = std::move(opener);
}

const records::BookFileRecord* reader_file_choose(const std::vector<records::BookFileRecord>& files,
                                                  std::optional<std::int64_t> file_id) {
  if (file_id) {
    for (const auto& f : files)
      if (f.id == *file_id) return reader_format(f.format) ? &f : nullptr;
    return nullptr;
  }
  // Lower is better, field by field; the files come in ascending id order.
  auto rank = [](const records::BookFileRecord& f) {
    return std::array<int, 4>{f.missing ? 1 : 0, f.derived_from ? 1 : 0, f.format == "pdf" ? 1 : 0,
                              f.format == "epub" ? 0 : 1};
  };
  const records::BookFileRecord* best = nullptr;
  for (const auto& f : files)
    if (reader_format(f.format) && (!best || rank(f) < rank(*best))) best = &f;
  return best;
}

std::optional<std::string_view> book_format_mime(std::string_view format) {
  for (const auto& entry : kMimeTypes)
    if (entry.format == format) return entry.mime;
  return std::nullopt;
}

IpcResult<fs::path> library_file_path(const fs::path& root, std::string_view relative) {
  fs::path out = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return tl::unexpected(ipc::invalid_request("not a library path"));
    out /= std::string(part);
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

}  // namespace tarno::app::books
