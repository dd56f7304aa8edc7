#include "app/reader/schemes.h"

#include <boost/asio/post.hpp>

#include "bookserve/cover_scheme.h"
#include "app/fonts/store.h"
#include "app/ipc/app_state.h"
#include "app/ipc/runtime.h"
#include "meta/cover_store.h"
#include "app/reader/state.h"

namespace tarno::app::reader {
namespace {

bookserve::SchemeCall call_of(const platform::SchemeRequest& r) {
  return bookserve::SchemeCall{r.method, r.uri, r.window, r.headers};
}

platform::SchemeResponse response_of(bookserve::SchemeAnswer a) {
  platform::SchemeResponse out;
  out.status = a.status;
  out.content_type = "application/octet-stream";
  for (auto& [name, value] : a.headers) {
    if (name == "Content-Type")
      out.content_type = value;
    else
      out.headers.emplace_back(std::move(name), std::move(value));
  }
  out.body = std::move(a.body);
  return out;
}

std::optional<bookserve::CoverFile> locate_cover(ipc::App& app, bookserve::CoverSize size, std::string_view hash) {
  const auto* state = app.states().find<ipc::AppState>();
  if (!state || state->cover_cache_dir.empty()) return std::nullopt;
  if (size == bookserve::CoverSize::thumb) {
    const auto path = meta::thumbnail_path(state->cover_cache_dir, hash);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return bookserve::CoverFile{path.string(), "image/jpeg"};
  }
  auto found = meta::cover_file_find(state->cover_cache_dir, hash);
  if (!found) return std::nullopt;
  return bookserve::CoverFile{found->path.string(), found->media_type};
}

}  // namespace

bookserve::SchemeAnswer reader_book_answer(ipc::App& app, const bookserve::SchemeCall& call) {
  ReaderState& state = app.states().get<ReaderState>();
  bookserve::BookSchemeContext context;
  context.frame_csp = state.frame_csp;
  context.session_book = [&state](std::string_view id) -> std::optional<bookserve::SessionBook> {
    auto session = reader_session_find(state, id);
    if (!session) return std::nullopt;
    return session->book;
  };
  context.user_font = [&app](std::string_view id) -> std::optional<bookserve::UserFont> {
    const auto* dirs = app.states().find<ipc::AppState>();
    if (!dirs) return std::nullopt;
    auto font = fonts::font_bytes_by_id(dirs->data_dir, id);
    if (!font) return std::nullopt;
    return bookserve::UserFont{std::move(font->bytes), std::move(font->media_type)};
  };
  context.page_url = [&app](std::string_view window) { return app.shell().page_url(window); };
  return bookserve::reader_scheme_handle(context, call);
}

bookserve::SchemeAnswer reader_cover_answer(ipc::App& app, const bookserve::SchemeCall& call) {
  return bookserve::cover_scheme_handle(
      call, bookserve::cover_cache(),
      [&app](bookserve::CoverSize size, std::string_view hash) { return locate_cover(app, size, hash); });
}

void reader_schemes_install(ipc::App& app, platform::SchemeSlot& book, platform::SchemeSlot& cover) {
  book.set([&app](platform::SchemeRequest request, platform::SchemeRespond respond) {
    boost::asio::post(ipc::blocking_pool(), [&app, request = std::move(request), respond = std::move(respond)] {
      respond(response_of(reader_book_answer(app, call_of(request))));
    });
  });
  cover.set([&app](platform::SchemeRequest request, platform::SchemeRespond respond) {
    bookserve::SchemeCall call = call_of(request);
    if (auto quick = bookserve::cover_scheme_quick(call, bookserve::cover_cache()))
      return respond(response_of(std::move(*quick)));
    boost::asio::post(ipc::blocking_pool(), [&app, call = std::move(call), respond = std::move(respond)] {
      respond(response_of(bookserve::cover_scheme_answer(
          call, bookserve::cover_cache(),
          [&app](bookserve::CoverSize size, std::string_view hash) { return locate_cover(app, size, hash); })));
    });
  });
}

}  // namespace tarno::app::reader
