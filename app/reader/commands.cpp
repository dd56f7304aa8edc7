// The reader window's book commands share one frame:
//   arguments ─► session of the calling window ─► own checks ("invalid …")
//   ─► an opened book ─► file step under the kind's lock (blocking pool)
// Books of a library keep their notes in that library (library_notes.h);
// the side files hold only the notes of books outside a library.
#include "app/reader/commands.h"

#include <array>
#include <cmath>
#include <functional>

#include "base/time.h"
#include "bookserve/scheme.h"
#include "bookserve/text.h"
#include "app/ipc/app_state.h"
#include "app/ipc/command_helpers.h"
#include "app/reader/library_notes.h"
#include "app/reader/entries.h"
#include "app/reader/library_steps.h"
#include "app/reader/open.h"
#include "app/reader/side_files.h"
#include "app/reader/state.h"

namespace tarno::app::reader {
namespace {

using ipc::Invocation;
using ipc::IpcError;
using ipc::IpcErrorCode;
using Json = nlohmann::json;

tl::expected<std::shared_ptr<ReaderSession>, IpcError> reader_session_of_window(const Invocation& inv) {
  const std::string_view label = inv.window;
  if (!label.starts_with("reader-") || !bookserve::is_session_id(label.substr(7)))
    return tl::unexpected(ipc::invalid_request("not a reader window"));
  auto session = reader_session_find(inv.app->states().get<ReaderState>(), label.substr(7));
  if (!session)
    return tl::unexpected(
        IpcError{IpcErrorCode::not_found, "no open book for this window", ipc::IpcErrorDetail::ReaderSessionUnknown});
  return session;
}

bool has_book(const ReaderSession& s) { return !std::holds_alternative<std::monostate>(s.book); }

bool locator_ok(std::string_view cfi) {
  return cfi.size() >= 8 && cfi.size() <= 2048 && cfi.starts_with("epubcfi(") && cfi.ends_with(")") &&
         !bookserve::has_control(cfi);
}

std::filesystem::path data_dir(const Invocation& inv) { return inv.app->states().get<ipc::AppState>().data_dir; }

// Command answers travel as nlohmann::json, which writes object keys sorted;
// the side files keep the documented key order (ordered_json).
void resolve_ordered(Invocation& inv, const nlohmann::ordered_json& value) {
  ipc::resolve(inv, Json::parse(value.dump()));
}

template <class T>
nlohmann::ordered_json list_json(const std::vector<T>& list, nlohmann::ordered_json (*one)(const T&)) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& item : list) array.push_back(one(item));
  return array;
}

// run_blocking's own failure and the step's failure as one.
template <class T>
tl::expected<T, IpcError> flatten(tl::expected<tl::expected<T, IpcError>, IpcError> r) {
  if (!r) return tl::unexpected(r.error());
  return std::move(*r);
}

template <class F>
void frame(Invocation&& call, const char* family, F body) {
  ipc::run_async(std::move(call), [family, body](Invocation&& inv) {
    auto session = reader_session_of_window(inv);
    if (!session) return ipc::reject(inv, session.error());
    body(inv, **session, ipc::invalid_request(family));
  });
}

// ---- annotations ----

struct NewAnnotation {
  std::string text_excerpt, context_before, context_after, note, chapter;
  std::optional<std::string> cfi, created_at;
  AnnotationColor color = AnnotationColor::amber;
};

tl::expected<NewAnnotation, std::string> new_annotation_arg(const Invocation& inv) {
  auto value = ipc::arg<Json>(inv, "annotation");
  if (!value) return tl::unexpected(value.error());
  if (!value->is_object()) return tl::unexpected(std::string("invalid args `annotation`: expected an object"));
  NewAnnotation a;
  auto text = [&](const char* key, std::string& out, bool required) -> bool {
    auto it = value->find(key);
    if (it == value->end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto optional_text = [&](const char* key, std::optional<std::string>& out) -> bool {
    auto it = value->find(key);
    if (it == value->end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  bool ok = text("textExcerpt", a.text_excerpt, true) && text("contextBefore", a.context_before, false) &&
            text("contextAfter", a.context_after, false) && text("note", a.note, false) &&
            text("chapter", a.chapter, false) && optional_text("cfi", a.cfi) &&
            optional_text("createdAt", a.created_at);
  if (auto it = value->find("color"); ok && it != value->end()) {
    const auto color = it->is_string() ? annotation_color_from(it->get<std::string>()) : std::nullopt;
    ok = color.has_value();
    if (color) a.color = *color;
  }
  if (!ok) return tl::unexpected(std::string("invalid args `annotation` for command `") + inv.name + "`");
  return a;
}

bool annotation_checks(const NewAnnotation& a) {
  if (a.cfi && !a.cfi->empty() && !locator_ok(*a.cfi)) return false;
  if (a.text_excerpt.size() > 32768 || a.context_before.size() > 4096 || a.context_after.size() > 4096 ||
      a.note.size() > 65536 || a.chapter.size() > 2048 || (a.created_at && a.created_at->size() > 64))
    return false;
  return !bookserve::trim_unicode_space(a.text_excerpt).empty() || !bookserve::trim_unicode_space(a.note).empty();
}

// Reads a side file for a change; a malformed file is set aside and refused.
template <class T>
tl::expected<std::vector<T>, IpcError> list_for_change(SideList<T> list, const std::filesystem::path& file) {
  if (list.malformed) return tl::unexpected(side_file_set_aside(file));
  return std::move(list.items);
}

void reader_annotations(Invocation&& call) {
  frame(std::move(call), "invalid annotation", [](Invocation& inv, ReaderSession& s, const IpcError&) {
    if (!has_book(s)) return ipc::resolve(inv, Json::array());
    if (s.library) {
      ipc::App& app = *inv.app;
      auto list = flatten(ipc::run_blocking([&] { return library_annotations(app, *s.library); }));
      if (!list) return ipc::reject(inv, list.error());
      return resolve_ordered(inv, list_json(*list, annotation_json));
    }
    resolve_ordered(inv, list_json(annotation_file_read(data_dir(inv), s.book_key).items, annotation_json));
  });
}

void reader_add_annotation(Invocation&& call) {
  frame(std::move(call), "invalid annotation", [](Invocation& inv, ReaderSession& s, const IpcError& invalid) {
    auto a = new_annotation_arg(inv);
    if (!a) return ipc::reject_text(inv, a.error());
    if (!annotation_checks(*a) || !has_book(s)) return ipc::reject(inv, invalid);
    if (s.library) {
      reading::NewAnnotation n;
      n.text_excerpt = a->text_excerpt;
      n.context_before = a->context_before;
      n.context_after = a->context_after;
      n.note = a->note;
      n.chapter = a->chapter;
      n.cfi = a->cfi;
      n.created_at = a->created_at;
      n.color = annotation_color_word(a->color);
      ipc::App& app = *inv.app;
      auto added = flatten(ipc::run_blocking([&] { return library_annotation_add(app, *s.library, n); }));
      if (!added) return ipc::reject(inv, added.error());
      return resolve_ordered(inv, annotation_json(*added));
    }
    const auto dir = data_dir(inv);
    auto added = flatten(ipc::run_blocking([&]() -> tl::expected<ReaderAnnotation, IpcError> {
      std::lock_guard lock(annotation_store_lock());
      auto list = list_for_change(annotation_file_read(dir, s.book_key), annotation_file_path(dir, s.book_key));
      if (!list) return tl::unexpected(list.error());
      if (list->size() >= 5000) return tl::unexpected(ipc::invalid_request("too many annotations"));
      ReaderAnnotation n;
      for (const auto& e : *list) n.id = std::max(n.id, e.id);
      ++n.id;
      n.created_at = a->created_at && is_utc_timestamp(*a->created_at) ? *a->created_at : base::now_utc();
      n.updated_at = n.created_at;
      const std::string cfi(bookserve::trim_unicode_space(a->cfi.value_or("")));
      if (!cfi.empty()) n.cfi = cfi;
      n.text_excerpt = annotation_text_clip(a->text_excerpt, 4000);
      n.context_before = annotation_text_clip(a->context_before, 200);
      n.context_after = annotation_text_clip(a->context_after, 200);
      n.chapter = annotation_text_clip(a->chapter, 300);
      n.note = annotation_text_clean(a->note);
      n.color = a->color;
      list->push_back(n);
      if (auto w = annotation_file_write(dir, s.book_key, *list); !w) return tl::unexpected(w.error());
      return n;
    }));
    if (!added) return ipc::reject(inv, added.error());
    resolve_ordered(inv, annotation_json(*added));
  });
}

void reader_update_annotation(Invocation&& call) {
  frame(std::move(call), "invalid annotation", [](Invocation& inv, ReaderSession& s, const IpcError& invalid) {
    auto id = ipc::arg<std::int64_t>(inv, "id");
    if (!id) return ipc::reject_text(inv, id.error());
    auto patch = ipc::arg<Json>(inv, "patch");
    if (!patch) return ipc::reject_text(inv, patch.error());
    std::optional<std::string> note, cfi;
    std::optional<AnnotationColor> color;
    bool ok = patch->is_object();
    if (ok) {
      if (auto it = patch->find("note"); it != patch->end() && !it->is_null()) {
        ok = ok && it->is_string();
        if (ok) note = it->get<std::string>();
      }
      if (auto it = patch->find("cfi"); it != patch->end() && !it->is_null()) {
        ok = ok && it->is_string();
        if (ok) cfi = it->get<std::string>();
      }
      if (auto it = patch->find("color"); it != patch->end() && !it->is_null()) {
        color = it->is_string() ? annotation_color_from(it->get<std::string>()) : std::nullopt;
        ok = ok && color.has_value();
      }
    }
    if (!ok) return ipc::reject_text(inv, "invalid args `patch` for command `" + inv.name + "`");
    if (*id <= 0 || (cfi && !cfi->empty() && !locator_ok(*cfi)) || (note && note->size() > 65536) || !has_book(s))
      return ipc::reject(inv, invalid);
    if (s.library) {
      reading::AnnotationPatch p{note, cfi, std::nullopt};
      if (color) p.color = std::string(annotation_color_word(*color));
      ipc::App& app = *inv.app;
      auto changed = flatten(ipc::run_blocking([&] { return library_annotation_update(app, *s.library, *id, p); }));
      if (!changed) return ipc::reject(inv, changed.error());
      return resolve_ordered(inv, annotation_json(*changed));
    }
    const auto dir = data_dir(inv);
    auto changed = flatten(ipc::run_blocking([&]() -> tl::expected<ReaderAnnotation, IpcError> {
      std::lock_guard lock(annotation_store_lock());
      auto list = list_for_change(annotation_file_read(dir, s.book_key), annotation_file_path(dir, s.book_key));
      if (!list) return tl::unexpected(list.error());
      auto it = std::find_if(list->begin(), list->end(), [&](const ReaderAnnotation& a) { return a.id == *id; });
      if (it == list->end()) return tl::unexpected(IpcError{IpcErrorCode::not_found, "not found", std::nullopt});
      if (color) it->color = *color;
      if (note) it->note = annotation_text_clean(*note);
      if (cfi) {
        const std::string trimmed(bookserve::trim_unicode_space(*cfi));
        it->cfi = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
      }
      it->updated_at = base::now_utc();
      const ReaderAnnotation result = *it;
      if (auto w = annotation_file_write(dir, s.book_key, *list); !w) return tl::unexpected(w.error());
      return result;
    }));
    if (!changed) return ipc::reject(inv, changed.error());
    resolve_ordered(inv, annotation_json(*changed));
  });
}

void reader_remove_annotation(Invocation&& call) {
  frame(std::move(call), "invalid annotation", [](Invocation& inv, ReaderSession& s, const IpcError& invalid) {
    auto id = ipc::arg<std::int64_t>(inv, "id");
    if (!id) return ipc::reject_text(inv, id.error());
    if (*id <= 0 || !has_book(s)) return ipc::reject(inv, invalid);
    if (s.library) {
      ipc::App& app = *inv.app;
      auto left = flatten(ipc::run_blocking([&] { return library_annotation_remove(app, *s.library, *id); }));
      if (!left) return ipc::reject(inv, left.error());
      return resolve_ordered(inv, list_json(*left, annotation_json));
    }
    const auto dir = data_dir(inv);
    auto left = flatten(ipc::run_blocking([&]() -> tl::expected<std::vector<ReaderAnnotation>, IpcError> {
      std::lock_guard lock(annotation_store_lock());
      auto list = list_for_change(annotation_file_read(dir, s.book_key), annotation_file_path(dir, s.book_key));
      if (!list) return tl::unexpected(list.error());
      const auto before = list->size();
      std::erase_if(*list, [&](const ReaderAnnotation& a) { return a.id == *id; });
      if (list->size() != before)
        if (auto w = annotation_file_write(dir, s.book_key, *list); !w) return tl::unexpected(w.error());
      return std::move(*list);
    }));
    if (!left) return ipc::reject(inv, left.error());
    resolve_ordered(inv, list_json(*left, annotation_json));
  });
}

// ---- bookmarks ----

void reader_add_bookmark(Invocation&& call) {
  frame(std::move(call), "invalid bookmark", [](Invocation& inv, ReaderSession& s, const IpcError& invalid) {
    auto value = ipc::arg<Json>(inv, "bookmark");
    if (!value) return ipc::reject_text(inv, value.error());
    ReaderBookmark b;
    std::optional<std::string> created;
    const Json& v = *value;
    const bool as_array = v.is_array() && (v.size() == 3 || v.size() == 4);
    const Json* cfi = as_array ? &v[0] : (v.is_object() && v.contains("cfi") ? &v["cfi"] : nullptr);
    const Json* fraction = as_array ? &v[1] : (v.is_object() && v.contains("fraction") ? &v["fraction"] : nullptr);
    const Json* excerpt = as_array ? &v[2] : (v.is_object() && v.contains("excerpt") ? &v["excerpt"] : nullptr);
    const Json* when = as_array ? (v.size() == 4 ? &v[3] : nullptr)
                                : (v.is_object() && v.contains("createdAt") ? &v["createdAt"] : nullptr);
    if (!cfi || !cfi->is_string() || !fraction || !fraction->is_number() || !excerpt || !excerpt->is_string() ||
        (when && !when->is_null() && !when->is_string()))
      return ipc::reject_text(inv, "invalid args `bookmark` for command `" + inv.name + "`");
    b.cfi = cfi->get<std::string>();
    b.fraction = fraction->get<double>();
    b.excerpt = excerpt->get<std::string>();
    if (when && when->is_string()) created = when->get<std::string>();
    if (!locator_ok(b.cfi) || !std::isfinite(b.fraction) || b.fraction < 0 || b.fraction > 1 ||
        b.excerpt.size() > 4096 || (created && created->size() > 64) || !has_book(s))
      return ipc::reject(inv, invalid);
    if (s.library) {
      ReaderBookmark n = b;
      n.excerpt = text_collapse_whitespace(b.excerpt);
      n.created_at = created && is_utc_timestamp(*created) ? *created : base::now_utc();
      ipc::App& app = *inv.app;
      auto list = flatten(ipc::run_blocking([&] { return library_bookmark_add(app, *s.library, n); }));
      if (!list) return ipc::reject(inv, list.error());
      return resolve_ordered(inv, list_json(*list, bookmark_json));
    }
    const auto dir = data_dir(inv);
    auto list = flatten(ipc::run_blocking([&]() -> tl::expected<std::vector<ReaderBookmark>, IpcError> {
      std::lock_guard lock(bookmark_store_lock());
      auto items = list_for_change(bookmark_file_read(dir, s.book_key), bookmark_file_path(dir, s.book_key));
      if (!items) return tl::unexpected(items.error());
      if (std::any_of(items->begin(), items->end(), [&](const ReaderBookmark& e) { return e.cfi == b.cfi; }))
        return std::move(*items);
      if (items->size() >= 1000) return tl::unexpected(ipc::invalid_request("too many bookmarks"));
      ReaderBookmark n = b;
      n.excerpt = text_collapse_whitespace(b.excerpt);
      n.created_at = created && is_utc_timestamp(*created) ? *created : base::now_utc();
      items->push_back(std::move(n));
      std::stable_sort(items->begin(), items->end(),
                       [](const ReaderBookmark& x, const ReaderBookmark& y) { return x.fraction < y.fraction; });
      if (auto w = bookmark_file_write(dir, s.book_key, *items); !w) return tl::unexpected(w.error());
      return std::move(*items);
    }));
    if (!list) return ipc::reject(inv, list.error());
    resolve_ordered(inv, list_json(*list, bookmark_json));
  });
}

void reader_remove_bookmark(Invocation&& call) {
  frame(std::move(call), "invalid bookmark", [](Invocation& inv, ReaderSession& s, const IpcError& invalid) {
    auto cfi = ipc::arg<std::string>(inv, "cfi");
    if (!cfi) return ipc::reject_text(inv, cfi.error());
    if (!locator_ok(*cfi) || !has_book(s)) return ipc::reject(inv, invalid);
    if (s.library) {
      ipc::App& app = *inv.app;
      auto list = flatten(ipc::run_blocking([&] { return library_bookmark_remove(app, *s.library, *cfi); }));
      if (!list) return ipc::reject(inv, list.error());
      return resolve_ordered(inv, list_json(*list, bookmark_json));
    }
    const auto dir = data_dir(inv);
    auto list = flatten(ipc::run_blocking([&]() -> tl::expected<std::vector<ReaderBookmark>, IpcError> {
      std::lock_guard lock(bookmark_store_lock());
      auto items = list_for_change(bookmark_file_read(dir, s.book_key), bookmark_file_path(dir, s.book_key));
      if (!items) return tl::unexpected(items.error());
      const auto before = items->size();
      std::erase_if(*items, [&](const ReaderBookmark& e) { return e.cfi == *cfi; });
      if (items->size() != before)
        if (auto w = bookmark_file_write(dir, s.book_key, *items); !w) return tl::unexpected(w.error());
      return std::move(*items);
    }));
    if (!list) return ipc::reject(inv, list.error());
    resolve_ordered(inv, list_json(*list, bookmark_json));
  });
}

constexpr std::array kCommandsRows = {
    ipc::CommandRow{"reader_annotations", ipc::CommandKind::async, reader_annotations},
    ipc::CommandRow{"reader_add_annotation", ipc::CommandKind::async, reader_add_annotation},
    ipc::CommandRow{"reader_update_annotation", ipc::CommandKind::async, reader_update_annotation},
    ipc::CommandRow{"reader_remove_annotation", ipc::CommandKind::async, reader_remove_annotation},
    ipc::CommandRow{"reader_add_bookmark", ipc::CommandKind::async, reader_add_bookmark},
    ipc::CommandRow{"reader_remove_bookmark", ipc::CommandKind::async, reader_remove_bookmark},
    ipc::CommandRow{"reader_session", ipc::CommandKind::async, reader_session_command},
    ipc::CommandRow{"reader_close", ipc::CommandKind::sync, reader_close},
    ipc::CommandRow{"reader_open_dialog", ipc::CommandKind::async, reader_open_dialog},
    ipc::CommandRow{"reader_save_position", ipc::CommandKind::async, reader_save_position},
    ipc::CommandRow{"reader_bookmarks", ipc::CommandKind::async, reader_bookmarks},
    ipc::CommandRow{"reader_record_activity", ipc::CommandKind::async, reader_record_activity},
    ipc::CommandRow{"reader_comic_crop", ipc::CommandKind::async, reader_comic_crop},
    ipc::CommandRow{"reader_comic_panels", ipc::CommandKind::async, reader_comic_panels},
    ipc::CommandRow{"reader_comic_set_rtl", ipc::CommandKind::async, reader_comic_set_rtl},
    ipc::CommandRow{"reader_comic_mark_finished", ipc::CommandKind::async, reader_comic_mark_finished},
    ipc::CommandRow{"reader_comic_open_sibling", ipc::CommandKind::async, reader_comic_open_sibling},
};

}  // namespace

std::span<const ipc::CommandRow> reader_command_rows() { return kCommandsRows; }

}  // namespace tarno::app::reader
