// The reader window's session commands: what the page shows (reader_session),
// closing, the open panel, positions, bookmarks and reading time.
//
// reader_save_position:
//   checks ─► ticket ─► position file (newest ticket wins) ─► written?
//     ─► library link, not backing off ─► library step (newest ticket wins)
//     ─► failures of the library step: one line on stderr, never the answer
#include <cmath>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "bookserve/scheme.h"
#include "bookserve/text.h"
#include "records/reading_activity.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "app/ipc/app_state.h"
#include "app/ipc/command_helpers.h"
#include "app/reader/entries.h"
#include "app/reader/library_steps.h"
#include "app/reader/open.h"
#include "app/reader/side_files.h"
#include "app/reader/window.h"
#include "app/speech/player.h"
#include "app/speech/state.h"

namespace tarno::app::reader {

using ipc::Invocation;
using ipc::IpcError;
using ipc::IpcErrorCode;
using ipc::IpcErrorDetail;
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

tl::expected<std::pair<std::string, std::shared_ptr<ReaderSession>>, IpcError> reader_window_session(
    const Invocation& inv) {
  if (!is_reader_window(inv.window)) return tl::unexpected(ipc::invalid_request("not a reader window"));
  std::string id = inv.window.substr(7);
  auto session = reader_session_find(inv.app->states().get<ReaderState>(), id);
  if (!session)
    return tl::unexpected(
        IpcError{IpcErrorCode::not_found, "no open book for this window", IpcErrorDetail::ReaderSessionUnknown});
  return std::pair{std::move(id), std::move(session)};
}

bool session_has_book(const ReaderSession& s) { return !std::holds_alternative<std::monostate>(s.book); }

tl::expected<std::uint64_t, std::string> arg_unsigned(const Invocation& inv, std::string_view key, std::uint64_t max) {
  auto value = ipc::arg<nlohmann::json>(inv, key);
  if (!value) return tl::unexpected(value.error());
  // A parsed non-negative number is unsigned; one built in code may be signed.
  const bool whole = value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
  if (!whole || value->get<std::uint64_t>() > max)
    return tl::unexpected(fmt::format("invalid args `{}` for command `{}`: expected an integer from 0 to {}, found {}",
                                      key, inv.name, max, value->dump()));
  return value->get<std::uint64_t>();
}

tl::expected<std::optional<std::int64_t>, std::string> arg_optional_integer(const Invocation& inv,
                                                                            std::string_view key) {
  auto value = ipc::arg_optional<nlohmann::json>(inv, key);
  if (!value) return tl::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<std::int64_t>();
  const auto& v = **value;
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX))
    return tl::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a 64-bit integer, found {}", key,
                                      inv.name, v.dump()));
  return std::optional<std::int64_t>(v.get<std::int64_t>());
}

namespace {

fs::path data_dir(const Invocation& inv) { return inv.app->states().get<ipc::AppState>().data_dir; }

void resolve_ordered(Invocation& inv, const OJson& value) { ipc::resolve(inv, nlohmann::json::parse(value.dump())); }

bool position_valid(std::string_view cfi, double fraction) {
  return cfi.size() >= 8 && cfi.size() <= 2048 && cfi.starts_with("epubcfi(") && cfi.ends_with(")") &&
         !bookserve::has_control(cfi) && std::isfinite(fraction) && fraction >= 0 && fraction <= 1;
}

fs::path position_path(const fs::path& data, std::string_view key) {
  return data / "reader-positions" / (std::string(key) + ".json");
}

std::optional<std::pair<std::string, double>> position_file_read(const fs::path& data, std::string_view key) {
  auto text = base::read_file(position_path(data, key), 1 << 16);
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object() || !value.contains("cfi") || !value["cfi"].is_string() || !value.contains("fraction") ||
      !value["fraction"].is_number())
    return std::nullopt;
  std::string cfi = value["cfi"].get<std::string>();
  const double fraction = value["fraction"].get<double>();
  if (!position_valid(cfi, fraction)) return std::nullopt;
  return std::pair{std::move(cfi), fraction};
}

std::string guessed_format(const std::string& file_name) {
  std::string name;
  for (char c : file_name) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name.ends_with(".fb2") || name.ends_with(".fbz") || name.ends_with(".fb2.zip")) return "fb2";
  if (name.ends_with(".pdf")) return "pdf";
  if (name.ends_with(".cbz") || name.ends_with(".cbr")) return "cbz";
  return "epub";
}

// ---- reader_session ----

OJson comic_info(const bookserve::ComicBook& comic, const std::optional<LibraryFacts>& facts) {
  OJson c;
  c["isRtl"] = facts && facts->comic_rtl ? *facts->comic_rtl : comic.right_to_left;
  c["doublePages"] = comic.double_pages;
  if (comic.front_cover) c["frontCover"] = *comic.front_cover;
  OJson pages = OJson::array();
  for (std::size_t i = 0; i < comic.pages.size(); ++i)
    pages.push_back(OJson{{"index", i}, {"width", comic.pages[i].width}, {"height", comic.pages[i].height}});
  c["pages"] = std::move(pages);
  if (facts && facts->book_id) c["bookId"] = *facts->book_id;
  if (facts && facts->series && !facts->volumes.empty()) {
    c["seriesId"] = facts->series->first;
    c["seriesName"] = facts->series->second;
    OJson volumes = OJson::array();
    for (const auto& v : facts->volumes) {
      OJson one{{"id", v.id}, {"title", v.title}};
      if (v.series_index) one["seriesIndex"] = std::isfinite(*v.series_index) ? OJson(*v.series_index) : OJson();
      if (v.pages) one["pages"] = *v.pages;
      if (v.cover) one["cover"] = *v.cover;
      volumes.push_back(std::move(one));
    }
    c["siblingVolumes"] = std::move(volumes);
  }
  return c;
}

}  // namespace

void reader_session_command(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto found = reader_window_session(inv);
    if (!found) return ipc::reject(inv, found.error());
    const std::string id = found->first;
    const std::shared_ptr<ReaderSession> s = found->second;
    std::optional<LibraryFacts> facts;
    if (s->library && session_has_book(*s)) {
      auto read = ipc::run_blocking([&] {
        std::optional<LibraryFacts> out;
        (void)link_library_run(*inv.app, *s->library, false, [&](store::Library& l) -> store::Result<void> {
          auto f = library_facts_read(l, *s->library,
                                      std::holds_alternative<std::shared_ptr<const bookserve::ComicBook>>(s->book));
          if (!f) return tl::unexpected(f.error());
          out = std::move(*f);
          return {};
        });
        return out;
      });
      if (read) facts = std::move(*read);  // the page does without library facts
    }
    OJson out;
    OJson entries = OJson::array();
    std::string format;
    const bookserve::ComicBook* comic = nullptr;
    if (auto* c = std::get_if<std::shared_ptr<const bookserve::ComicBook>>(&s->book)) {
      comic = c->get();
      format = "cbz";
    } else if (auto* p = std::get_if<std::shared_ptr<const bookserve::PdfBook>>(&s->book)) {
      format = "pdf";
      entries.push_back(OJson{{"name", "book.pdf"}, {"size", (*p)->size}});
    } else if (auto* b = std::get_if<std::shared_ptr<const bookserve::ReaderBook>>(&s->book)) {
      format = (*b)->from_fb2 ? "fb2" : "epub";
      for (const auto& e : (*b)->entries) entries.push_back(OJson{{"name", e.path}, {"size", e.size}});
    } else {
      format = guessed_format(s->file_name);
    }
    out["format"] = format;
    out["fileName"] = s->file_name;
    out["bookKey"] = s->book_key;
    out["baseUrl"] = "tabook://localhost/" + id + "/";
    out["entries"] = std::move(entries);
    std::optional<std::pair<std::string, double>> position;
    if (session_has_book(*s)) {
      position = position_file_read(data_dir(inv), s->book_key);
      if (!position && facts && facts->position && position_valid(facts->position->first, facts->position->second))
        position = facts->position;
    }
    if (position) out["position"] = OJson{{"cfi", position->first}, {"fraction", position->second}};
    out["frameCsp"] = inv.app->states().get<ReaderState>().frame_csp;
    out["selftest"] = false;
    if (s->open_failure) out["failure"] = OJson::parse(nlohmann::json(*s->open_failure).dump());
    if (facts && facts->there && !(position && std::fabs(position->second - facts->there->second) < 0.01))
      out["there"] = OJson{{"name", facts->there->first}, {"fraction", facts->there->second}};
    if (comic) out["comic"] = comic_info(*comic, facts);
    resolve_ordered(inv, out);
  });
}

// ---- closing and opening ----

void reader_close(Invocation&& inv) {
  if (!is_reader_window(inv.window)) return ipc::reject(inv, ipc::invalid_request("not a reader window"));
  // The window's read-aloud must not outlive it, whichever way it closes.
  if (auto* speech = inv.app->states().find<speech::SpeechState>()) speech::speech_stop_for_window(*speech, inv.window);
  auto gone = inv.app->shell().destroy_window(inv.window);
  if (!gone) return ipc::reject(inv, ipc::internal_error(gone.error().message));
  ipc::resolve(inv, nullptr);
}

namespace {

// Trimmed, 1 to 200 characters, no control or invisible format characters.
std::optional<std::string> dialog_text(std::string_view text) {
  std::string trimmed(bookserve::trim_unicode_space(text));
  std::size_t chars = 0;
  for (unsigned char c : trimmed) chars += (c & 0xC0) != 0x80;
  if (chars == 0 || chars > 200 || bookserve::has_control(trimmed)) return std::nullopt;
  for (std::string_view hidden : {"\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u2060", "\uFEFF", "\u202A",
                                  "\u202B", "\u202C", "\u202D", "\u202E", "\u00AD"})
    if (trimmed.find(hidden) != std::string::npos) return std::nullopt;
  return trimmed;
}

}  // namespace

void reader_open_dialog(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto filter = ipc::arg<std::string>(inv, "filter");
    if (!filter) return ipc::reject_text(inv, filter.error());
    if (auto main = ipc::require_main_window(inv); !main) return ipc::reject(inv, main.error());
    if (!dialog_text(*filter)) return ipc::reject(inv, ipc::invalid_request("invalid dialog text"));
    auto chosen = ipc::run_blocking([&] {
      return inv.app->shell().choose_files(inv.window, false, {"epub", "fb2", "zip", "fbz", "pdf", "cbz", "cbr"});
    });
    if (!chosen) return ipc::reject(inv, chosen.error());
    if (chosen->empty()) return ipc::resolve(inv, false);
    auto path = ipc::local_path_of_location(chosen->front());
    if (!path)
      return ipc::reject(inv, IpcError{IpcErrorCode::invalid_request, "the choice is not a local file",
                                       IpcErrorDetail::ReaderUnsupported});
    auto id = reader_open_path(*inv.app, *path, std::nullopt, true);
    if (!id) return ipc::reject(inv, id.error());
    ipc::resolve(inv, true);
  });
}

// ---- positions ----

namespace {

struct TicketEntry {
  std::mutex mutex;
  std::uint64_t last = 0;
};

class TicketRegistry {
 public:
  std::shared_ptr<TicketEntry> entry(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (entries_.size() > 256)
      std::erase_if(entries_, [&](const auto& kv) {
        return kv.second.first.use_count() == 1 && now - kv.second.second >= std::chrono::seconds(600);
      });
    auto& slot = entries_[key];
    if (!slot.first) slot.first = std::make_shared<TicketEntry>();
    slot.second = now;
    return slot.first;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::shared_ptr<TicketEntry>, std::chrono::steady_clock::time_point>> entries_;
};

TicketRegistry& file_tickets() {
  static TicketRegistry registry;
  return registry;
}
TicketRegistry& library_tickets() {
  static TicketRegistry registry;
  return registry;
}
std::atomic<std::uint64_t> next_ticket{1};

enum class FileSave { written, stale };

tl::expected<FileSave, IpcError> position_file_save(const fs::path& data, const std::string& key,
                                                    const std::string& cfi, double fraction, std::uint64_t ticket) {
  const std::string text = OJson{{"cfi", cfi}, {"fraction", fraction}}.dump();
  auto entry = file_tickets().entry(key);
  std::lock_guard lock(entry->mutex);
  if (ticket < entry->last) return FileSave::stale;
  const fs::path path = position_path(data, key);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (auto w = base::write_file_atomic(path, text); !w) return tl::unexpected(ipc::internal_error(w.error().message));
  entry->last = ticket;
  return FileSave::written;
}

IpcResult<bool> position_library_save(ipc::App& app, const ReaderSession& s, const std::string& cfi, double fraction,
                                      std::uint64_t ticket) {
  return link_library_run(app, *s.library, true, [&](store::Library& l) -> store::Result<void> {
    auto entry = library_tickets().entry(s.book_key);
    std::lock_guard lock(entry->mutex);
    if (ticket < entry->last) return {};
    auto w = library_position_write(l, *s.library, cfi, fraction);
    if (w) entry->last = ticket;
    return w;
  });
}

}  // namespace

void reader_save_position(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto found = reader_window_session(inv);
    if (!found) return ipc::reject(inv, found.error());
    auto position = ipc::arg<nlohmann::json>(inv, "position");
    if (!position) return ipc::reject_text(inv, position.error());
    const auto& p = *position;
    if (!p.is_object() || !p.contains("cfi") || !p["cfi"].is_string() || !p.contains("fraction") ||
        !p["fraction"].is_number())
      return ipc::reject_text(inv, "invalid args `position` for command `reader_save_position`");
    const std::string cfi = p["cfi"].get<std::string>();
    const double fraction = p["fraction"].get<double>();
    auto s = found->second;
    if (!position_valid(cfi, fraction) || !session_has_book(*s))
      return ipc::reject(inv, ipc::invalid_request("invalid position"));
    const std::uint64_t ticket = next_ticket.fetch_add(1);
    auto saved =
        ipc::run_blocking([&] { return position_file_save(data_dir(inv), s->book_key, cfi, fraction, ticket); });
    if (!saved) return ipc::reject(inv, saved.error());
    if (!*saved) return ipc::reject(inv, saved->error());
    if (**saved == FileSave::stale || !s->library) return ipc::resolve(inv, nullptr);
    {
      std::lock_guard lock(s->lock);
      if (s->library_write_backoff &&
          std::chrono::steady_clock::now() - *s->library_write_backoff < std::chrono::seconds(30))
        return ipc::resolve(inv, nullptr);
    }
    auto library = ipc::run_blocking([&] { return position_library_save(*inv.app, *s, cfi, fraction, ticket); });
    const IpcError* error = !library ? &library.error() : (!*library ? &library->error() : nullptr);
    {
      std::lock_guard lock(s->lock);
      if (!error)
        s->library_write_backoff.reset();
      else if (error->code == IpcErrorCode::not_found)
        s->library_write_backoff = std::chrono::steady_clock::now();
    }
    if (error) std::fprintf(stderr, "reader: position not saved to the library: %s\n", error->message.c_str());
    ipc::resolve(inv, nullptr);
  });
}

// ---- bookmarks ----

void reader_bookmarks(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto found = reader_window_session(inv);
    if (!found) return ipc::reject(inv, found.error());
    auto s = found->second;
    OJson list = OJson::array();
    if (!session_has_book(*s)) return ipc::resolve(inv, nlohmann::json::array());
    if (!s->library) {
      for (const auto& b : bookmark_file_read(data_dir(inv), s->book_key).items) list.push_back(bookmark_json(b));
      return resolve_ordered(inv, list);
    }
    auto read = ipc::run_blocking([&]() -> IpcResult<std::vector<ReaderBookmark>> {
      std::vector<ReaderBookmark> out;
      auto ran = link_library_run(*inv.app, *s->library, false, [&](store::Library& l) -> store::Result<void> {
        auto list = library_bookmarks_read(l, s->library->file_id);
        if (!list) return tl::unexpected(list.error());
        for (auto& b : *list) out.push_back(ReaderBookmark{b.cfi, b.fraction, b.excerpt, b.created_at});
        return {};
      });
      if (!ran) return tl::unexpected(ran.error());
      if (!*ran)
        return tl::unexpected(IpcError{IpcErrorCode::conflict, "the book's library is not open", std::nullopt});
      return out;
    });
    if (!read) return ipc::reject(inv, read.error());
    if (!*read) return ipc::reject(inv, read->error());
    for (const auto& b : **read) list.push_back(bookmark_json(b));
    resolve_ordered(inv, list);
  });
}

// ---- reading time ----

void reader_record_activity(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto found = reader_window_session(inv);
    if (!found) return ipc::reject(inv, found.error());
    auto kind = ipc::arg<std::string>(inv, "kind");
    if (!kind) return ipc::reject_text(inv, kind.error());
    auto seconds = arg_unsigned(inv, "seconds", UINT32_MAX);
    if (!seconds) return ipc::reject_text(inv, seconds.error());
    auto narrator = ipc::arg_optional<std::string>(inv, "narrator");
    if (!narrator) return ipc::reject_text(inv, narrator.error());
    auto book_id = arg_optional_integer(inv, "bookId");  // accepted, not used
    if (!book_id) return ipc::reject_text(inv, book_id.error());
    auto s = found->second;
    if (!session_has_book(*s)) return ipc::resolve(inv, nullptr);
    if (*kind != "read" && *kind != "listen") return ipc::reject(inv, ipc::invalid_request("invalid activity kind"));
    const auto amount = static_cast<std::uint32_t>(std::min<std::uint64_t>(*seconds, 86400));
    if (amount == 0 || !s->library) return ipc::resolve(inv, nullptr);
    auto done = ipc::run_blocking([&] {
      return link_library_run(*inv.app, *s->library, true, [&](store::Library& l) -> store::Result<void> {
        auto book = link_book_find(l, *s->library);
        if (!book) return tl::unexpected(book.error());
        if (!*book) return {};
        const std::string now = store::now_timestamp();
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        const std::string day = localtime_r(&t, &tm)
                                    ? fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)
                                    : now.substr(0, 10);
        std::optional<std::string_view> voice;
        if (*narrator) voice = **narrator;
        return records::reading_activity_log(l, **book, day, *kind, amount, voice);
      });
    });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    ipc::resolve(inv, nullptr);
  });
}

}  // namespace tarno::app::reader
