// The embed-metadata commands and the job.
//
// Invariants:
//  1. EmbedMetaState::job.cancel is present exactly while a job runs; the job
//     removes it under the state's lock as its last step of reporting.
//  2. The job holds the gate (kind embed metadata) from its start to its end.
//  3. A file is recorded only while the library the job started on is still
//     open and writable, and only when its row still has the digest and path
//     the job read (file_hash_update); otherwise the job stops or skips.
#include "app/edit/embed.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "app/books/args.h"
#include "app/books/frame.h"
#include "app/books/selection.h"
#include "app/books/task.h"
#include "app/edit/changes.h"
#include "app/events/app_event.h"
#include "app/library/job_gate.h"
#include "app/library/library_status.h"
#include "app/library/state.h"
#include "edit/embed_after.h"
#include "edit/embed_rows.h"
#include "meta/embed.h"
#include "query/query_order.h"
#include "records/book_record.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/fsutil.h"
#include "store/time_text.h"
#include "store/trash_files.h"

namespace tarno::app::edit {
using books::EmbedMetaState;
using books::EmbedMetaStatus;
using books::IpcResult;
using ipc::Invocation;
using Json = nlohmann::json;
namespace store = ::tarno::store;
namespace query = ::tarno::query;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kEmitEvery = std::chrono::milliseconds(150);
constexpr std::uint64_t kComicLimit = 536'870'912;
constexpr std::uint64_t kBookLimit = 104'857'600;

struct EmbedArgs {
  std::optional<query::BookSelection> selection;
  std::optional<std::int64_t> file;
  std::optional<std::string> uid;
};

struct Counted {
  ::tarno::edit::EmbedCandidates candidates;
  std::string uid;
};

std::uint32_t low32(std::uint64_t n) { return static_cast<std::uint32_t>(n); }

void emit_status(ipc::App& app, const std::optional<EmbedMetaStatus>& status) {
  ipc::app_event_emit(app, events::AppEvent::of_json(events::EventKind::embed_metadata,
                                                     status ? embed_status_json(*status) : Json(nullptr)));
}

bool read_args(Invocation& inv, EmbedArgs& out) {
  auto selection_value = ipc::detail::arg_value(inv, "selection");
  if (!selection_value) return ipc::reject_text(inv, selection_value.error()), false;
  if (*selection_value && !(*selection_value)->is_null()) {
    auto selection = books::arg_selection(inv, "selection");
    if (!selection) return ipc::reject_text(inv, selection.error()), false;
    out.selection = std::move(*selection);
  }
  auto file = books::arg_int_optional(inv, "file");
  if (!file) return ipc::reject_text(inv, file.error()), false;
  out.file = *file;
  auto uid = ipc::arg_optional<std::string>(inv, "libraryUid");
  if (!uid) return ipc::reject_text(inv, uid.error()), false;
  out.uid = *uid;
  return true;
}

store::Result<std::int64_t> file_book_id_read(sql::Database& db, std::int64_t file_id) {
  auto st = db.prepare("SELECT book_id FROM files WHERE id = ?1");
  if (!st) return tl::unexpected(store::sql_error(db, st.error()));
  st->bind(1, file_id);
  auto row = st->step();
  if (!row) return tl::unexpected(store::sql_error(db, row.error()));
  if (!*row) return tl::unexpected(store::LibraryError::book_not_found());
  return st->column_int(0);
}

// The writable files of the request, counted as the plan and the job share them.
IpcResult<Counted> embed_count(ipc::App& app, const EmbedArgs& args, std::optional<std::string> expected_uid) {
  return books::with_library_reader<Counted>(app, [&](query::QueryContext& context) -> store::Result<Counted> {
    sql::Database& db = context.connection;
    auto uid = store::read_library_uid(db);
    if (!uid) return tl::unexpected(uid.error());
    if (expected_uid && *expected_uid != *uid) return tl::unexpected(store::LibraryError::invalid("library changed"));
    std::vector<std::int64_t> ids;
    if (args.file) {
      auto book = file_book_id_read(db, *args.file);
      if (!book) return tl::unexpected(book.error());
      ids.push_back(*book);
    } else if (args.selection) {
      auto selected = query::selection_book_ids(context, *args.selection);
      if (!selected) return tl::unexpected(selected.error());
      if (selected->size() > books::kMaxSelectionIds)
        return tl::unexpected(store::LibraryError::invalid("too many books"));
      ids = std::move(*selected);
    }
    auto counted = ::tarno::edit::embed_candidates_read(db, ids, args.file.has_value(), args.file.value_or(0));
    if (!counted) return tl::unexpected(counted.error());
    return Counted{std::move(*counted), std::move(*uid)};
  });
}

// ---- the job --------------------------------------------------------------

enum class Outcome { updated, protected_file, unsupported, missing, too_large, failed, storage_full };

struct Job {
  ipc::App* app = nullptr;
  std::filesystem::path root;
  std::string uid;
  std::uint64_t generation = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> candidates;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The library the job started on is still the open, writable one.
bool same_library(const Job& job) {
  auto& state = job.app->states().get<library::LibraryState>();
  if (state.generation.load() != job.generation) return false;
  auto status = library::library_status_current(state);
  return !status.read_only && status.uid && *status.uid == job.uid && status.path &&
         std::filesystem::path(*status.path) == job.root;
}

// Whether the writer's turn `held` is still on the job's library.
bool library_held(const Job& job, library::LibraryState& state, const library::LibraryState::Writer& held) {
  return state.generation.load() == job.generation && held->library && held->library->root == job.root &&
         held->library->writable();
}

struct FileFacts {
  std::string format, path, sha256;
  ::tarno::book::BookMeta meta;
  std::optional<std::string> cover;
};

// Reads the book afresh; none (missing) when it or its file no longer qualifies.
tl::expected<std::optional<FileFacts>, Outcome> file_facts_read(const Job& job, std::int64_t book_id,
                                                                std::int64_t file_id) {
  auto read = books::with_library_reader<std::optional<FileFacts>>(
      *job.app, [&](query::QueryContext& context) -> store::Result<std::optional<FileFacts>> {
        auto record = ::tarno::records::read_book(context.connection, book_id);
        if (!record || record->trashed_at) return std::optional<FileFacts>{};
        for (const auto& f : record->files) {
          if (f.id != file_id) continue;
          if (f.missing || f.drm || !::tarno::edit::format_meta_writable(f.format)) return std::optional<FileFacts>{};
          return std::optional<FileFacts>(FileFacts{f.format, f.path, f.sha256, record->meta, record->cover});
        }
        return std::optional<FileFacts>{};
      });
  if (!read) return tl::unexpected(Outcome::failed);
  return std::move(*read);
}

Outcome outcome_of(::tarno::meta::EmbedErrorKind kind) {
  using K = ::tarno::meta::EmbedErrorKind;
  switch (kind) {
    case K::Protected:
      return Outcome::protected_file;
    case K::Unsupported:
      return Outcome::unsupported;
    case K::TooLarge:
      return Outcome::too_large;
    case K::StorageFull:
      return Outcome::storage_full;
    default:
      return Outcome::failed;
  }
}

bool ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Rewrites one file; on success fills `facts_out` with the new content's facts.
Outcome file_rewrite(const Job& job, const FileFacts& facts, ::tarno::edit::FileWriteFacts& out) {
  auto located = store::library_file_path_check(job.root, facts.path);
  if (!located) return Outcome::failed;
  if (!*located) return Outcome::missing;
  struct stat info {};
  if (::lstat((*located)->c_str(), &info) != 0) return errno == ENOENT ? Outcome::missing : Outcome::failed;
  if (!S_ISREG(info.st_mode)) return Outcome::failed;
  const std::uint64_t limit = ascii_equal(facts.format, "cbz") ? kComicLimit : kBookLimit;
  if (static_cast<std::uint64_t>(info.st_size) > limit) return Outcome::too_large;

  std::ifstream in(**located, std::ios::binary);
  if (!in) return Outcome::failed;
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return Outcome::failed;
  if (in.peek() != std::ifstream::traits_type::eof()) return Outcome::failed;  // grew while read
  // A file changed since the library recorded it is left alone.
  if (::tarno::edit::sha256_hex(content) != facts.sha256) return Outcome::failed;

  std::optional<::tarno::edit::CoverBytes> cover;
  if (facts.cover && !ascii_equal(facts.format, "cbz"))
    cover = ::tarno::edit::cover_bytes_for_embed(job.root, *facts.cover);
  std::optional<::tarno::meta::EmbedCover> embed_cover;
  if (cover)
    embed_cover = ::tarno::meta::EmbedCover{
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(cover->bytes.data()), cover->bytes.size()),
        cover->media_type};
  const auto bytes =
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  auto written =
      ::tarno::meta::book_meta_embed(facts.format, bytes, &facts.meta, embed_cover ? &*embed_cover : nullptr, false);
  if (!written) return outcome_of(written.error().kind);
  const std::string_view next(reinterpret_cast<const char*>(written->data()), written->size());
  out.sha256 = ::tarno::edit::sha256_hex(next);
  out.size = static_cast<std::int64_t>(written->size());
  out.cover_written = embed_cover.has_value();
  if (auto replaced = store::atomic_write_file(**located, next); !replaced)
    return replaced.error().kind == store::LibraryErrorKind::disk_full ? Outcome::storage_full : Outcome::failed;
  struct stat after {};
  if (::stat((*located)->c_str(), &after) == 0)
    out.mtime_ms = static_cast<std::int64_t>(after.st_mtim.tv_sec) * 1000 + after.st_mtim.tv_nsec / 1'000'000;
  return Outcome::updated;
}

void count_outcome(ipc::App& app, Outcome outcome, std::size_t updated_books) {
  auto& state = app.states().get<EmbedMetaState>();
  std::lock_guard lock(state.mutex);
  if (!state.status) return;
  EmbedMetaStatus& s = *state.status;
  ++s.done;
  switch (outcome) {
    case Outcome::updated:
      ++s.updated_files;
      s.updated_books = low32(updated_books);
      break;
    case Outcome::protected_file:
      ++s.skipped_drm;
      break;
    case Outcome::unsupported:
      ++s.skipped_unsupported;
      break;
    case Outcome::missing:
      ++s.skipped_missing;
      break;
    case Outcome::too_large:
      ++s.skipped_too_large;
      break;
    case Outcome::failed:
    case Outcome::storage_full:
      ++s.failed;
      break;
  }
  const auto now = Clock::now();
  if (!state.last_emit || now - *state.last_emit >= kEmitEvery) {
    state.last_emit = now;
    emit_status(app, state.status);
  }
}

struct Pending {
  std::vector<library::BookChange> changes;
  Clock::time_point flushed = Clock::now();
  void flush(ipc::App& app, bool now) {
    if (changes.empty() || (!now && Clock::now() - flushed < kEmitEvery)) return;
    library::books_changed_notify(app, std::move(changes));
    changes.clear();
    flushed = Clock::now();
  }
};

// One candidate; false when the job must stop before counting it.
bool embed_one(const Job& job, std::int64_t book_id, std::int64_t file_id, std::set<std::int64_t>& updated,
               Pending& pending, bool& storage_full) {
  auto& libs = job.app->states().get<library::LibraryState>();
  Outcome outcome = Outcome::missing;
  ::tarno::edit::FileWriteFacts written;
  auto facts = file_facts_read(job, book_id, file_id);
  if (!facts)
    outcome = facts.error();
  else if (*facts)
    outcome = file_rewrite(job, **facts, written);

  if (outcome == Outcome::protected_file) {
    auto held = libs.writer();
    if (library_held(job, libs, held)) {
      auto marked = ::tarno::edit::file_drm_mark(*held->library, file_id, book_id);
      if (marked && *marked) pending.changes.push_back({book_id, **marked, library::BookChangeKind::updated});
    }
  } else if (outcome == Outcome::updated) {
    auto held = libs.writer();
    if (!library_held(job, libs, held)) return false;
    auto recorded =
        ::tarno::edit::file_hash_update(*held->library, file_id, book_id, (*facts)->sha256, (*facts)->path, written);
    library::library_status_snapshot(libs, *held);
    held.unlock();
    if (!recorded && recorded.error().kind == store::LibraryErrorKind::read_only) return false;
    if (!recorded) {
      std::fprintf(stderr, "embed metadata commit failed for file %lld: %s\n", static_cast<long long>(file_id),
                   recorded.error().display().c_str());
      outcome = Outcome::failed;
    } else if (!*recorded) {
      outcome = Outcome::missing;  // the row changed meanwhile: nothing recorded
    } else {
      pending.changes.push_back({book_id, **recorded, library::BookChangeKind::updated});
      updated.insert(book_id);
    }
  }
  pending.flush(*job.app, false);
  count_outcome(*job.app, outcome, updated.size());
  storage_full = outcome == Outcome::storage_full;
  return true;
}

void job_finish(ipc::App& app, bool completed, std::size_t updated_books) {
  auto& state = app.states().get<EmbedMetaState>();
  std::lock_guard lock(state.mutex);
  state.job.cancel.reset();
  if (state.status) {
    state.status->phase = completed ? "done" : "cancelled";
    state.status->updated_books = low32(updated_books);
    state.status->ended_at = store::now_timestamp();
  }
  state.last_emit = Clock::now();
  emit_status(app, state.status);
}

void embed_metadata_run(Job job, library::GateHold ticket) {
  std::set<std::int64_t> updated;
  bool completed = false;
  try {
    Pending pending;
    completed = true;
    for (const auto& [book_id, file_id] : job.candidates) {
      if (job.cancel->load() || !same_library(job) || !books::current_library(*job.app)) {
        completed = false;
        break;
      }
      bool storage_full = false;
      if (!embed_one(job, book_id, file_id, updated, pending, storage_full) || storage_full) {
        completed = false;
        break;
      }
    }
    pending.flush(*job.app, true);
  } catch (...) {
    completed = false;  // an internal fault still closes the status below
  }
  const bool cancelled = job.cancel->load();
  job_finish(*job.app, completed, updated.size());
  ticket.release();
  if (completed && !cancelled && same_library(job)) rename_jobs_run(*job.app);
}

// ---- the commands ---------------------------------------------------------

IpcResult<Json> embed_start(ipc::App& app, const EmbedArgs& args) {
  auto ticket = library::exclusive_job_enter(app.states().get<library::ExclusiveJobGate>(),
                                             library::ExclusiveGateRecord::kEmbedMetadata);
  if (!ticket) return tl::unexpected(ticket.error());
  auto& state = app.states().get<EmbedMetaState>();
  std::thread previous;
  {
    std::lock_guard lock(state.mutex);
    previous = std::move(state.job.thread);
  }
  if (previous.joinable()) previous.join();

  auto& libs = app.states().get<library::LibraryState>();
  const auto status = library::library_status_current(libs);
  if (status.read_only)
    return tl::unexpected(
        ipc::IpcError{ipc::IpcErrorCode::read_only, "library is read-only", ipc::IpcErrorDetail::LibraryReadOnly});
  if (!status.path) return tl::unexpected(books::no_library_error());
  const std::optional<std::string> expected = args.uid ? args.uid : status.uid;
  const std::uint64_t generation = libs.generation.load();
  auto counted = embed_count(app, args, expected);
  if (!counted) return tl::unexpected(counted.error());
  if (libs.generation.load() != generation) return tl::unexpected(books::no_library_error());

  std::lock_guard lock(state.mutex);
  {
    auto& gate = app.states().get<library::ExclusiveJobGate>();
    std::lock_guard gate_lock(gate.gate->mutex);
    if (gate.gate->closing || gate.gate->stopping)
      return tl::unexpected(ipc::IpcError{ipc::IpcErrorCode::conflict, "application is shutting down", std::nullopt});
  }
  const auto& c = counted->candidates;
  EmbedMetaStatus fresh;
  fresh.total = low32(c.files.size());
  fresh.skipped_drm = low32(c.drm);
  fresh.skipped_unsupported = low32(c.unsupported);
  fresh.skipped_missing = low32(c.missing);
  if (c.files.empty()) {
    fresh.phase = "done";
    fresh.ended_at = store::now_timestamp();
  }
  state.status = fresh;
  state.last_emit = Clock::now();
  emit_status(app, state.status);
  if (!c.files.empty()) {
    state.job.cancel = std::make_shared<std::atomic<bool>>(false);
    Job job{&app, *status.path, counted->uid, generation, c.files, state.job.cancel};
    state.job.thread = std::thread(embed_metadata_run, std::move(job), std::move(*ticket));
  }
  return embed_status_json(fresh);
}

void books_embed_metadata(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    EmbedArgs args;
    if (!read_args(inv, args) || !books::main_window(inv)) return;
    if (args.selection)
      if (auto refused = books::selection_check(*args.selection)) return books::refuse(inv, *refused);
    ipc::App& app = *inv.app;
    auto done = ipc::run_blocking([&] { return embed_start(app, args); });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    ipc::resolve(inv, std::move(**done));
  });
}

void books_embed_plan(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    EmbedArgs args;
    if (!read_args(inv, args) || !books::main_window(inv)) return;
    if (args.selection)
      if (auto refused = books::selection_check(*args.selection)) return books::refuse(inv, *refused);
    ipc::App& app = *inv.app;
    auto done = ipc::run_blocking([&] { return embed_count(app, args, args.uid); });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    const auto& c = (*done)->candidates;
    ipc::resolve(inv, Json{{"totalFiles", low32(c.total)},
                           {"writableFiles", low32(c.writable)},
                           {"skippedDrm", low32(c.drm)},
                           {"skippedUnsupported", low32(c.unsupported)},
                           {"skippedMissing", low32(c.missing)}});
  });
}

void books_embed_status(Invocation&& inv) {
  if (!books::main_window(inv)) return;
  auto& state = inv.app->states().get<EmbedMetaState>();
  std::optional<EmbedMetaStatus> copy;
  {
    std::lock_guard lock(state.mutex);
    copy = state.status;
  }
  ipc::resolve(inv, copy ? embed_status_json(*copy) : Json(nullptr));
}

void books_embed_cancel(Invocation&& inv) {
  if (!books::main_window(inv)) return;
  auto& state = inv.app->states().get<EmbedMetaState>();
  {
    std::lock_guard lock(state.mutex);
    if (state.job.cancel) state.job.cancel->store(true);
  }
  ipc::resolve(inv, nullptr);
}

void books_embed_dismiss(Invocation&& inv) {
  if (!books::main_window(inv)) return;
  auto& state = inv.app->states().get<EmbedMetaState>();
  {
    std::lock_guard lock(state.mutex);
    if (!state.job.cancel) {
      state.status.reset();
      emit_status(*inv.app, std::nullopt);
    }
  }
  ipc::resolve(inv, nullptr);
}

constexpr ipc::CommandRow kEmbedRows[] = {
    {"books_embed_plan", ipc::CommandKind::async, books_embed_plan},
    {"books_embed_metadata", ipc::CommandKind::async, books_embed_metadata},
    {"books_embed_status", ipc::CommandKind::sync, books_embed_status},
    {"books_embed_cancel", ipc::CommandKind::sync, books_embed_cancel},
    {"books_embed_dismiss", ipc::CommandKind::sync, books_embed_dismiss},
};

}  // namespace

std::span<const ipc::CommandRow> embed_command_rows() { return kEmbedRows; }

Json embed_status_json(const EmbedMetaStatus& s) {
  Json out{{"phase", s.phase},
           {"total", s.total},
           {"done", s.done},
           {"updatedFiles", s.updated_files},
           {"updatedBooks", s.updated_books},
           {"skippedDrm", s.skipped_drm},
           {"skippedUnsupported", s.skipped_unsupported},
           {"skippedMissing", s.skipped_missing},
           {"skippedTooLarge", s.skipped_too_large},
           {"failed", s.failed}};
  if (s.ended_at) out["endedAt"] = *s.ended_at;
  return out;
}

void library_switch_reset_embed(ipc::App& app) {
  auto* state = app.states().find<EmbedMetaState>();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  if (state->job.cancel || !state->status) return;
  state->status.reset();
  emit_status(app, std::nullopt);
}

}  // namespace tarno::app::edit
