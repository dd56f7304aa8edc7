// The comic view's commands: page content boxes and panels (answered from the
// session's caches, else analysed on the blocking pool under the shared
// two-permit gate), and the direction and finished mark written back to the
// library for a library comic.
#include <cmath>

#include "bookserve/cover_scheme.h"
#include "bookserve/panels.h"
#include "app/ipc/command_helpers.h"
#include "app/library/library_status.h"
#include "app/reader/entries.h"
#include "app/reader/library_steps.h"
#include "app/reader/open.h"

namespace tarno::app::reader {

using ipc::Invocation;
using ipc::IpcError;

namespace {

nlohmann::json box_json(const bookserve::Panel& p) {
  nlohmann::json out = nlohmann::json::array();
  for (float v : {p.left, p.top, p.right, p.bottom})
    out.push_back(std::isfinite(v) ? nlohmann::json(v) : nlohmann::json());
  return out;
}

struct ComicCall {
  std::string id;
  std::shared_ptr<ReaderSession> session;
  std::shared_ptr<const bookserve::ComicBook> comic;
};

// Session, sessionId check, comic. Answers the call itself on failure.
std::optional<ComicCall> comic_call(Invocation& inv, bool check_session_id) {
  auto found = reader_window_session(inv);
  if (!found) {
    ipc::reject(inv, found.error());
    return std::nullopt;
  }
  if (check_session_id) {
    auto given = ipc::arg_optional<std::string>(inv, "sessionId");
    if (!given) {
      ipc::reject_text(inv, given.error());
      return std::nullopt;
    }
    if (*given && **given != found->first) {
      ipc::reject(inv, ipc::invalid_request("session mismatch"));
      return std::nullopt;
    }
  }
  auto* comic = std::get_if<std::shared_ptr<const bookserve::ComicBook>>(&found->second->book);
  if (!comic) {
    ipc::reject(inv, ipc::invalid_request("not a comic session"));
    return std::nullopt;
  }
  return ComicCall{found->first, found->second, *comic};
}

class Permit {
 public:
  explicit Permit(AnalysisGate& gate) : gate_(gate) { gate_.take(); }
  ~Permit() { gate_.give(); }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;

 private:
  AnalysisGate& gate_;
};

}  // namespace

void reader_comic_crop(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto page = arg_unsigned(inv, "pageIndex", UINT64_MAX);
    if (!page) return ipc::reject_text(inv, page.error());
    auto c = comic_call(inv, true);
    if (!c) return;
    auto box_answer = [&](const std::optional<bookserve::CropBox>& box) {
      ipc::resolve(inv, box ? box_json(*box) : nlohmann::json());
    };
    if (auto hit = c->session->crops.find(*page)) return box_answer(*hit);
    AnalysisGate& gate = inv.app->states().get<ReaderState>().page_analysis_gate;
    auto result = ipc::run_blocking([&, comic = c->comic, session = c->session] {
      Permit permit(gate);
      return bookserve::comic_page_crop(session->crops, *comic, *page);
    });
    if (!result) return ipc::reject(inv, result.error());
    if (!*result) return ipc::reject(inv, reader_error_ipc(result->error()));
    box_answer(**result);
  });
}

void reader_comic_panels(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto page = arg_unsigned(inv, "pageIndex", UINT64_MAX);
    if (!page) return ipc::reject_text(inv, page.error());
    auto rtl_arg = ipc::arg_optional<bool>(inv, "rtl");
    if (!rtl_arg) return ipc::reject_text(inv, rtl_arg.error());
    auto c = comic_call(inv, true);
    if (!c) return;
    const bool rtl = rtl_arg->value_or(c->comic->right_to_left);
    auto list_answer = [&](const std::vector<bookserve::Panel>& panels) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& p : panels) out.push_back(box_json(p));
      ipc::resolve(inv, out);
    };
    if (auto hit = c->session->panels.find(*page, rtl)) return list_answer(*hit);
    AnalysisGate& gate = inv.app->states().get<ReaderState>().page_analysis_gate;
    auto result = ipc::run_blocking(
        [&, comic = c->comic, session = c->session]() -> bookserve::ReaderResult<std::vector<bookserve::Panel>> {
          Permit permit(gate);
          if (auto again = session->panels.find(*page, rtl)) return *again;
          auto grey = bookserve::comic_page_decode(*comic, *page);
          if (!grey) return tl::unexpected(grey.error());
          std::vector<bookserve::Panel> panels;
          auto small = bookserve::grey_downscale(grey->pixels, grey->width, grey->height);
          if (small && small->width >= 16 && small->height >= 16) {
            auto [level, confidence] = bookserve::page_background(*small);
            if (confidence >= 0.35f) {
              panels = bookserve::comic_page_panels(*small, level, rtl);
            } else {
              auto white = bookserve::comic_page_panels(*small, 250, rtl);
              auto black = bookserve::comic_page_panels(*small, 5, rtl);
              panels = black.size() > white.size() ? std::move(black) : std::move(white);
            }
          }
          session->panels.insert(*page, rtl, panels);
          return panels;
        });
    if (!result) return ipc::reject(inv, result.error());
    if (!*result) return ipc::reject(inv, reader_error_ipc(result->error()));
    list_answer(**result);
  });
}

namespace {

// After a library write: the main window hears of the book's change.
void book_changed(ipc::App& app, std::int64_t book_id, std::int64_t revision, bool invalidate) {
  library::books_changed_notify(app, {library::BookChange{book_id, revision, library::BookChangeKind::updated}});
  if (invalidate) {
    bookserve::cover_cache().clear();
    library::library_invalidated_emit(app);
  }
  library::library_status_emit(app);
}

}  // namespace

void reader_comic_set_rtl(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto rtl = ipc::arg<bool>(inv, "rtl");
    if (!rtl) return ipc::reject_text(inv, rtl.error());
    auto book_id = arg_optional_integer(inv, "bookId");
    if (!book_id) return ipc::reject_text(inv, book_id.error());
    auto c = comic_call(inv, false);
    if (!c) return;
    if (!c->session->library) {
      if (*book_id) return ipc::reject(inv, ipc::invalid_request("not a library comic"));
      return ipc::resolve(inv, nullptr);
    }
    const LibraryLink link = *c->session->library;
    std::optional<std::pair<std::int64_t, std::int64_t>> changed;
    auto done = ipc::run_blocking([&] {
      return link_library_run(*inv.app, link, true, [&](store::Library& l) -> store::Result<void> {
        auto book = link_book_find(l, link);
        if (!book) return tl::unexpected(book.error());
        const std::int64_t id = book->value_or(link.book_id);
        if (*book_id && **book_id != id) return tl::unexpected(store::LibraryError::invalid("book mismatch"));
        auto revision = library_comic_rtl_set(l, id, *rtl);
        if (!revision) return tl::unexpected(revision.error());
        changed = std::pair{id, *revision};
        return {};
      });
    });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    if (changed) book_changed(*inv.app, changed->first, changed->second, false);
    ipc::resolve(inv, nullptr);
  });
}

void reader_comic_mark_finished(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto c = comic_call(inv, false);
    if (!c) return;
    if (!c->session->library) return ipc::resolve(inv, nullptr);
    const LibraryLink link = *c->session->library;
    std::optional<std::pair<std::int64_t, std::int64_t>> changed;
    auto done = ipc::run_blocking([&] {
      return link_library_run(*inv.app, link, true, [&](store::Library& l) -> store::Result<void> {
        auto book = link_book_find(l, link);
        if (!book) return tl::unexpected(book.error());
        const std::int64_t id = book->value_or(link.book_id);
        auto revision = library_mark_finished(l, id);
        if (!revision) return tl::unexpected(revision.error());
        changed = std::pair{id, *revision};
        return {};
      });
    });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    if (changed) book_changed(*inv.app, changed->first, changed->second, true);
    ipc::resolve(inv, nullptr);
  });
}

}  // namespace tarno::app::reader
