// Reading devices.json.
//
// Invariants:
//   1. A record that breaks a reading rule is left out whole and named in the
//      skipped list; its siblings and its parent are kept. Only a root that
//      cannot be used fails the whole read.
//   2. Members the record does not know are kept in `extra`, in file order.
//   3. Paths that could lead a write outside its place are never taken in:
//      the entry is left out (or, for a device's folder and pattern, reset).
//   4. The devices and jobs of a large file are read on several threads; the
//      records and the skipped lines come out in file order all the same.
//   5. A large file in this program's own layout is not parsed as one
//      document: each device and job is parsed on its own by a parser its
//      thread reuses, and the rest of the root as one small document. Its
//      result is the whole reading's in every respect; any text that does not
//      split cleanly, is not valid JSON or holds a "-0" in a list is read
//      whole, which names the fault.
//   6. The texts and item lists of send jobs go into one arena per reading
//      thread, sealed once the reading is done; every item holds its arena.
//
//   records_parse_padded --large--> records_parse_split --nothing--> whole reading
//                                          \--records--> done
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <span>

#include <fmt/format.h>

#include "devices/json_io.h"
#include "devices/json_split.h"
#include "devices/parallel.h"
#include "devices/path_check.h"
#include "devices/records_io.h"

namespace tarno::devices {
namespace {

using Skipped = std::vector<std::string>;
using Names = std::span<const std::string_view>;

constexpr std::uint32_t bits(std::initializer_list<int> indexes) {
  std::uint32_t b = 0;
  for (int i : indexes) b |= 1u << i;
  return b;
}

template <class T>
Result<void> put(T& dst, Result<T>&& r) {
  if (!r) return tl::unexpected(r.error());
  dst = std::move(*r);
  return {};
}

template <class T>
Result<void> put(std::optional<T>& dst, Result<T>&& r) {
  if (!r) return tl::unexpected(r.error());
  dst = std::move(*r);
  return {};
}

template <class T, class F>
Result<void> put_nullable(std::optional<T>& dst, Json v, F&& read) {
  if (is_null(v)) {
    dst.reset();
    return {};
  }
  return put(dst, read(v));
}

Result<void> bad(std::string text) { return base::fail("devices.json", std::move(text)); }

// Reads each element of an array with `read_one`; a damaged element is left
// out and logged. Errors only when `v` is not an array.
template <class List, class F>
Result<void> read_list(Json v, std::string_view name, std::string_view where, List& out, Skipped& skipped,
                       F&& read_one) {
  using T = typename List::value_type;
  simdjson::dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS) return bad(fmt::format("{}: expected an array", name));
  out.clear();
  out.reserve(array.size());
  std::size_t index = 0;
  for (Json e : array) {
    Result<T> r = read_one(e, skipped);
    if (r)
      out.push_back(std::move(*r));
    else
      skipped.push_back(fmt::format("{}{}[{}]: {}", where, name, index, r.error().message));
    ++index;
  }
  return {};
}

Result<void> path_member(std::string& dst, Json v, std::string_view name) {
  if (auto r = put(dst, read_string(v, name)); !r) return r;
  if (!relative_path_ok(dst)) return bad(fmt::format("{}: \"{}\" is not a path below the reader's root", name, dst));
  return {};
}

// ---- device records ----

constexpr std::array<std::string_view, 2> kStorageNames = {"id", "description"};

Result<Storage> read_storage(Json v) {
  Storage s;
  MemberReader m("storage", kStorageNames);
  auto r = m.read(v, bits({0, 1}), &s.extra, [&](int i, Json x) -> Result<void> {
    return put(i == 0 ? s.id : s.description, read_string(x, m.name(i)));
  });
  if (!r) return tl::unexpected(r.error());
  return s;
}

constexpr std::array<std::string_view, 10> kSentNames = {"library", "book",   "title",   "path", "format",
                                                         "size",    "sha256", "sent_at", "slow", "koreader"};

Result<Sent> read_sent(Json v, Skipped&) {
  Sent s;
  MemberReader m("sent", kSentNames);
  auto r = m.read(v, bits({0, 1, 2, 3, 4, 5, 6, 7}), &s.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(s.library, read_string(x, n));
      case 1:
        return put(s.book, read_i64(x, n));
      case 2:
        return put(s.title, read_string(x, n));
      case 3:
        return path_member(s.path, x, n);
      case 4:
        return put(s.format, read_string(x, n));
      case 5:
        return put(s.size, read_u64(x, n));
      case 6:
        return put(s.sha256, read_string(x, n));
      case 7:
        return put(s.sent_at, read_string(x, n));
      case 8:
        return put(s.slow, read_bool(x, n));
      default:
        return put(s.koreader, read_string(x, n));
    }
  });
  if (!r) return tl::unexpected(r.error());
  return s;
}

constexpr std::array<std::string_view, 2> kWaitingNames = {"library", "book"};

Result<Waiting> read_waiting(Json v, Skipped&) {
  Waiting w;
  MemberReader m("waiting", kWaitingNames);
  auto r = m.read(v, bits({0, 1}), &w.extra, [&](int i, Json x) -> Result<void> {
    if (i == 0) return put(w.library, read_string(x, m.name(i)));
    return put(w.book, read_i64(x, m.name(i)));
  });
  if (!r) return tl::unexpected(r.error());
  return w;
}

Result<std::map<std::string, std::string>> read_settings(Json v) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS)
    return base::fail("devices.json", "settings: expected an object of strings");
  std::map<std::string, std::string> out;
  for (auto field : object) {
    auto s = read_string(field.value, "settings");
    if (!s) return tl::unexpected(s.error());
    if (!out.emplace(std::string(field.key), std::move(*s)).second)
      return base::fail("devices.json", fmt::format("settings: member \"{}\" given twice", field.key));
  }
  return out;
}

constexpr std::array<std::string_view, 5> kAddonNames = {"addon", "target", "settings", "listed", "unfinished"};

Result<AddonReader> read_addon(Json v) {
  AddonReader a;
  MemberReader m("addon", kAddonNames);
  auto r = m.read(v, bits({0, 1}), &a.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(a.addon, read_string(x, n));
      case 1:
        return put(a.target, read_string(x, n));
      case 2:
        return put(a.settings, read_settings(x));
      case 3:
        return put(a.listed, read_bool(x, n));
      default:
        return put(a.unfinished, read_strings(x, n));
    }
  });
  if (!r) return tl::unexpected(r.error());
  return a;
}

constexpr std::array<std::string_view, 2> kVerifiedNames = {"size", "mtime_ms"};

Result<Verified> read_verified(Json v) {
  Verified ver;
  MemberReader m("verified", kVerifiedNames);
  auto r = m.read(v, bits({0, 1}), &ver.extra, [&](int i, Json x) -> Result<void> {
    if (i == 0) return put(ver.size, read_u64(x, m.name(i)));
    return put(ver.mtime_ms, read_i64(x, m.name(i)));
  });
  if (!r) return tl::unexpected(r.error());
  return ver;
}

constexpr std::array<std::string_view, 8> kFoundNames = {"library", "book",     "path",     "size",
                                                         "sha256",  "found_at", "verified", "storage"};

Result<Found> read_found(Json v, Skipped&) {
  Found f;
  MemberReader m("found", kFoundNames);
  auto r = m.read(v, bits({0, 1, 2, 3, 4, 5}), &f.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(f.library, read_string(x, n));
      case 1:
        return put(f.book, read_i64(x, n));
      case 2:
        return path_member(f.path, x, n);
      case 3:
        return put(f.size, read_u64(x, n));
      case 4:
        return put(f.sha256, read_string(x, n));
      case 5:
        return put(f.found_at, read_string(x, n));
      case 6:
        return put_nullable(f.verified, x, read_verified);
      default:
        return put_nullable(f.storage, x, [&](Json y) { return read_string(y, n); });
    }
  });
  if (!r) return tl::unexpected(r.error());
  return f;
}

constexpr std::array<std::string_view, 17> kDeviceNames = {
    "key",     "vendor",   "name", "folder",  "formats",  "pattern", "aliases",        "replace", "storage",
    "renames", "added_at", "sent", "waiting", "taken_by", "addon",   "reading_always", "found"};

Result<Device> read_device(Json v, Skipped& skipped, std::size_t index) {
  Device d;
  std::string where = fmt::format("devices[{}]: ", index);
  MemberReader m("device", kDeviceNames);
  auto r = m.read(v, bits({0, 1, 2, 10}), &d.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    auto bool_or_none = [&](Json y) { return read_bool(y, n); };
    switch (i) {
      case 0:
        return put(d.key, read_string(x, n));
      case 1:
        return put(d.vendor, read_string(x, n));
      case 2:
        return put(d.name, read_string(x, n));
      case 3:
        return put(d.folder, read_string(x, n));
      case 4:
        return put(d.formats, read_strings(x, n));
      case 5:
        return put_nullable(d.pattern, x, [&](Json y) { return read_string(y, n); });
      case 6:
        return put(d.aliases, read_strings(x, n));
      case 7:
        return put_nullable(d.replace, x, bool_or_none);
      case 8:
        return put_nullable(d.storage, x, read_storage);
      case 9:
        return put_nullable(d.renames, x, bool_or_none);
      case 10:
        return put(d.added_at, read_string(x, n));
      case 11:
        return read_list(x, n, where, d.sent, skipped, read_sent);
      case 12:
        return read_list(x, n, where, d.waiting, skipped, read_waiting);
      case 13:
        return put(d.taken_by, read_strings(x, n));
      case 14:
        return put_nullable(d.addon, x, read_addon);
      case 15:
        return put_nullable(d.reading_always, x, bool_or_none);
      default:
        return read_list(x, n, where, d.found, skipped, read_found);
    }
  });
  if (!r) return tl::unexpected(r.error());
  // The folder and pattern only steer where books go: a bad one falls back to
  // the default rather than costing the reader its history.
  if (!relative_path_ok(d.folder)) {
    skipped.push_back(
        fmt::format("{}folder \"{}\" is not below the reader's root; the profile's folder is used", where, d.folder));
    d.folder.clear();
  }
  if (d.pattern && !pattern_ok(*d.pattern)) {
    skipped.push_back(
        fmt::format("{}pattern \"{}\" leaves the reader's folder; the default naming is used", where, *d.pattern));
    d.pattern.reset();
  }
  return d;
}

// ---- send jobs ----

constexpr std::array<std::string_view, 15> kItemNames = {"book",  "title", "file",      "target", "from",
                                                         "to",    "size",  "dir",       "stem",   "ext",
                                                         "state", "temp",  "unchecked", "path",   "code"};

// Where the texts of items go while a file is read: one arena per thread.
using ArenaPtr = std::shared_ptr<ItemArena>;

Result<void> text_member(Text& dst, Json v, std::string_view name, ItemArena& arena) {
  auto s = read_string_view(v, name);
  if (!s) return tl::unexpected(s.error());
  dst = Text::in(arena, *s);
  return {};
}

Result<void> nullable_text_member(std::optional<Text>& dst, Json v, std::string_view name, ItemArena& arena) {
  if (is_null(v)) {
    dst.reset();
    return {};
  }
  Text t;
  if (auto r = text_member(t, v, name, arena); !r) return r;
  dst = std::move(t);
  return {};
}

// A text member that must pass `check` (a path or name test) before it is kept.
template <class Check>
Result<void> checked_text_member(Text& dst, Json v, std::string_view name, ItemArena& arena, Check&& check,
                                 std::string_view what) {
  auto s = read_string_view(v, name);
  if (!s) return tl::unexpected(s.error());
  if (!check(*s)) return bad(fmt::format("{}: \"{}\" {}", name, *s, what));
  dst = Text::in(arena, *s);
  return {};
}

constexpr std::string_view kNotBelowRoot = "is not a path below the reader's root";
constexpr std::string_view kNotOneName = "is not a single file name";

Result<void> nullable_path_text(std::optional<Text>& dst, Json v, std::string_view name, ItemArena& arena) {
  if (is_null(v)) {
    dst.reset();
    return {};
  }
  Text t;
  if (auto r = checked_text_member(t, v, name, arena, relative_path_ok, kNotBelowRoot); !r) return r;
  dst = std::move(t);
  return {};
}

Result<Item> read_item(Json v, Skipped&, const ArenaPtr& arena) {
  Item it;
  ItemArena& texts = *arena;
  MemberReader m("item", kItemNames);
  auto r = m.read(v, bits({0, 1, 4, 5, 6, 7, 8, 9, 10}), &it.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(it.book, read_i64(x, n));
      case 1:
        return text_member(it.title, x, n, texts);
      case 2:
        return put_nullable(it.file, x, [&](Json y) { return read_i64(y, n); });
      case 3:
        return nullable_text_member(it.target, x, n, texts);
      case 4:
        return text_member(it.from, x, n, texts);
      case 5:
        return text_member(it.to, x, n, texts);
      case 6:
        return put(it.size, read_u64(x, n));
      case 7:
        return checked_text_member(it.dir, x, n, texts, relative_path_ok, kNotBelowRoot);
      case 8:
        return checked_text_member(it.stem, x, n, texts, name_ok, kNotOneName);
      case 9:
        return checked_text_member(it.ext, x, n, texts, name_ok, kNotOneName);
      case 10: {
        auto word = read_string_view(x, n);
        if (!word) return tl::unexpected(word.error());
        auto state = item_state_from_word(*word);
        if (!state) return bad(fmt::format("state: \"{}\" is not an item state", *word));
        it.state = *state;
        return {};
      }
      case 11:
        return nullable_path_text(it.temp, x, n, texts);
      case 12:
        return put_nullable(it.unchecked, x, [&](Json y) { return read_u64(y, n); });
      case 13:
        return nullable_path_text(it.path, x, n, texts);
      default:
        return nullable_text_member(it.code, x, n, texts);
    }
  });
  if (!r) return tl::unexpected(r.error());
  it.texts = arena;
  return it;
}

constexpr std::array<std::string_view, 10> kJobNames = {"id",        "device",   "library",   "created_at", "state",
                                                        "stop_code", "ended_at", "dismissed", "storage",    "items"};

Result<Job> read_job(Json v, Skipped& skipped, std::size_t index, const ArenaPtr& arena) {
  Job j;
  std::string where = fmt::format("jobs[{}]: ", index);
  MemberReader m("job", kJobNames);
  auto r = m.read(v, bits({0, 1, 2, 3, 4, 9}), &j.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    auto text = [&](Json y) { return read_string(y, n); };
    switch (i) {
      case 0:
        return put(j.id, read_string(x, n));
      case 1:
        return put(j.device, read_string(x, n));
      case 2:
        return put(j.library, read_string(x, n));
      case 3:
        return put(j.created_at, read_string(x, n));
      case 4: {
        std::string word;
        if (auto s = put(word, read_string(x, n)); !s) return s;
        auto state = job_state_from_word(word);
        if (!state) return bad(fmt::format("state: \"{}\" is not a job state", word));
        j.state = *state;
        return {};
      }
      case 5:
        return put_nullable(j.stop_code, x, text);
      case 6:
        return put_nullable(j.ended_at, x, text);
      case 7:
        return put(j.dismissed, read_bool(x, n));
      case 8:
        return put_nullable(j.storage, x, text);
      default:
        j.items = Items(ItemAllocator<Item>(arena));
        return read_list(x, n, where, j.items, skipped, [&](Json e, Skipped& s) { return read_item(e, s, arena); });
    }
  });
  if (!r) return tl::unexpected(r.error());
  return j;
}

// ---- reader imports ----

constexpr std::array<std::string_view, 5> kStagedNames = {"origin", "storage", "rel", "size", "path"};

Result<StagedBook> read_staged(Json v, Skipped&) {
  StagedBook s;
  MemberReader m("staged", kStagedNames);
  auto r = m.read(v, bits({0, 1, 2, 3, 4}), &s.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(s.origin, read_string(x, n));
      case 1:
        return put(s.storage, read_string(x, n));
      case 2:
        return path_member(s.rel, x, n);
      case 3:
        return put(s.size, read_u64(x, n));
      default: {
        if (auto p = put(s.path, read_string(x, n)); !p) return p;
        if (!staged_path_ok(s.path)) return bad(fmt::format("path: \"{}\" is not an absolute, plain path", s.path));
        return {};
      }
    }
  });
  if (!r) return tl::unexpected(r.error());
  return s;
}

constexpr std::array<std::string_view, 4> kKeptAddedNames = {"book", "path", "filed", "drm"};

Result<KeptAdded> read_kept_added(Json v, Skipped&) {
  KeptAdded a;
  MemberReader m("added", kKeptAddedNames);
  auto r = m.read(v, bits({1, 2}), &a.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(a.book, read_i64(x, n));
      case 1:
        return put(a.path, read_string(x, n));
      case 2:
        return put(a.filed, read_string(x, n));
      default:
        return put(a.drm, read_bool(x, n));
    }
  });
  if (!r) return tl::unexpected(r.error());
  return a;
}

constexpr std::array<std::string_view, 5> kKeptNames = {"added", "added_total", "files", "started_at", "finished_at"};

Result<KeptReport> read_kept(Json v, Skipped& skipped, std::string_view where) {
  KeptReport k;
  MemberReader m("kept", kKeptNames);
  std::string inner = fmt::format("{}kept: ", where);
  auto r = m.read(v, bits({0, 1, 2, 3}), &k.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return read_list(x, n, inner, k.added, skipped, read_kept_added);
      case 1:
        return put(k.added_total, read_u32(x, n));
      case 2:
        return put(k.files, read_u32(x, n));
      case 3:
        return put(k.started_at, read_string(x, n));
      default:
        return put_nullable(k.finished_at, x, [&](Json y) { return read_string(y, n); });
    }
  });
  if (!r) return tl::unexpected(r.error());
  return k;
}

constexpr std::array<std::string_view, 16> kImportNames = {
    "library",      "job",         "device", "name",       "root", "alike_left",  "store", "unread",
    "unread_kinds", "alike_paths", "took",   "to_decline", "gone", "job_created", "kept",  "staged"};

Result<ReaderImport> read_import(Json v, Skipped& skipped, std::string_view where) {
  ReaderImport ri;
  std::string inner(where);
  MemberReader m("reader import", kImportNames);
  auto r = m.read(v, bits({0, 1, 2, 3, 4, 5, 6, 7}), &ri.extra, [&](int i, Json x) -> Result<void> {
    auto n = m.name(i);
    switch (i) {
      case 0:
        return put(ri.library, read_string(x, n));
      case 1:
        return put(ri.job, read_i64(x, n));
      case 2:
        return put(ri.device, read_string(x, n));
      case 3:
        return put(ri.name, read_string(x, n));
      case 4:
        return put(ri.root, read_string(x, n));
      case 5:
        return put(ri.alike_left, read_u32(x, n));
      case 6:
        return put(ri.store, read_u32(x, n));
      case 7:
        return put(ri.unread, read_u32(x, n));
      case 8:
        return put(ri.unread_kinds, read_strings(x, n));
      case 9:
        return put(ri.alike_paths, read_strings(x, n));
      case 10:
        return put(ri.took, read_string(x, n));
      case 11:
        return put(ri.to_decline, read_strings(x, n));
      case 12:
        return put(ri.gone, read_u32(x, n));
      case 13:
        return put(ri.job_created, read_string(x, n));
      case 14:
        return put_nullable(ri.kept, x, [&](Json y) { return read_kept(y, skipped, inner); });
      default:
        return read_list(x, n, inner, ri.staged, skipped, read_staged);
    }
  });
  if (!r) return tl::unexpected(r.error());
  return ri;
}

// ---- root ----

constexpr std::array<std::string_view, 5> kRootNames = {"version", "devices", "jobs", "reader_import",
                                                        "reader_import_parked"};

Result<std::uint32_t> read_version(simdjson::dom::object root) {
  std::optional<std::uint32_t> version;
  for (auto field : root) {
    if (field.key != "version") continue;
    if (version) return base::fail("devices.json", "member \"version\" given twice");
    auto v = read_u32(field.value, "version");
    if (!v) return tl::unexpected(v.error());
    version = *v;
  }
  if (!version) return base::fail("devices.json", "member \"version\" missing");
  return *version;
}

void read_parked(Json v, Records& out, Skipped& skipped) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) {
    skipped.push_back("reader_import_parked: expected an object; no parked imports kept");
    return;
  }
  for (auto field : object) {
    std::string where = fmt::format("reader_import_parked[\"{}\"]: ", field.key);
    auto ri = read_import(field.value, skipped, where);
    if (!ri) {
      skipped.push_back(where + ri.error().message);
      continue;
    }
    // A key given twice is no error: the later entry wins.
    out.reader_import_parked.insert_or_assign(std::string(field.key), std::move(*ri));
  }
}

// One element of the devices or jobs list, read on its own: the record, or
// the reason it was left out, and the lines its damaged parts left.
template <class T>
struct ElementRead {
  std::optional<T> record;
  std::string failure;
  Skipped skipped;
};

// Below this many bytes of text a list is read on the calling thread: the
// threads would cost more than they save.
constexpr std::size_t kParallelBytes = std::size_t{1} << 20;

// Moves the reads of a list's elements into `out`, in list order, with the
// lines of their damaged parts.
template <class T>
void take_reads(std::vector<ElementRead<T>>& done, std::vector<T>& out, Skipped& skipped) {
  out.reserve(out.size() + done.size());
  for (ElementRead<T>& slot : done) {
    for (std::string& line : slot.skipped) skipped.push_back(std::move(line));
    if (slot.record)
      out.push_back(std::move(*slot.record));
    else
      skipped.push_back(std::move(slot.failure));
  }
}

template <class T, class F>
void read_one_into(ElementRead<T>& slot, Json element, std::string_view name, std::size_t i, F&& read_one) {
  auto r = read_one(element, slot.skipped, i);
  if (r)
    slot.record = std::move(*r);
  else
    slot.failure = fmt::format("{}[{}]: {}", name, i, r.error().message);
}

// One arena for the item texts of each reading thread.
std::vector<ArenaPtr> arenas_for(std::size_t threads) {
  std::vector<ArenaPtr> arenas;
  arenas.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) arenas.push_back(std::make_shared<ItemArena>());
  return arenas;
}

Result<Device> read_device_of_list(Json v, Skipped& skipped, std::size_t index, const ArenaPtr&) {
  return read_device(v, skipped, index);
}

// `read_one(element, skipped, index, arena)` reads one element.
template <class T, class F>
void read_records(simdjson::dom::array array, std::string_view name, std::size_t text_bytes, std::vector<T>& out,
                  Skipped& skipped, F&& read_one) {
  std::vector<Json> elements;
  elements.reserve(array.size());
  for (Json e : array) elements.push_back(e);
  std::vector<ElementRead<T>> done(elements.size());
  const std::size_t threads = text_bytes >= kParallelBytes ? reader_threads() : 1;
  const std::vector<ArenaPtr> arenas = arenas_for(threads);
  parallel_for_slots(elements.size(), threads, [&](std::size_t i, std::size_t slot) {
    read_one_into(done[i], elements[i], name, i,
                  [&](Json e, Skipped& s, std::size_t index) { return read_one(e, s, index, arenas[slot]); });
  });
  for (const ArenaPtr& arena : arenas) arena->seal();
  take_reads(done, out, skipped);
}

// A list of the root whose elements were parsed and read one by one (the
// reading of a large file): its position among the root's members and the reads.
struct ReadAhead {
  std::size_t member = 0;
  std::vector<ElementRead<Device>> devices;
  std::vector<ElementRead<Job>> jobs;
};

// Each root member is read on its own: a damaged one is treated as absent.
// `ahead`: the list's elements already read, when they were.
void read_root_member(int index, Json v, std::size_t text_bytes, ReadAhead* ahead, Records& out, Skipped& skipped) {
  switch (index) {
    case 1:
    case 2: {
      simdjson::dom::array array;
      std::string_view name = kRootNames[static_cast<std::size_t>(index)];
      if (v.get_array().get(array) != simdjson::SUCCESS) {
        skipped.push_back(fmt::format("{}: expected an array; left empty", name));
        return;
      }
      if (ahead && index == 1)
        take_reads(ahead->devices, out.devices, skipped);
      else if (ahead)
        take_reads(ahead->jobs, out.jobs, skipped);
      else if (index == 1)
        read_records(array, name, text_bytes, out.devices, skipped, read_device_of_list);
      else
        read_records(array, name, text_bytes, out.jobs, skipped, read_job);
      return;
    }
    case 3: {
      if (is_null(v)) return;
      auto ri = read_import(v, skipped, "reader_import: ");
      if (ri)
        out.reader_import = std::move(*ri);
      else
        skipped.push_back("reader_import: " + ri.error().message);
      return;
    }
    default:
      read_parked(v, out, skipped);
  }
}

// The root as an object, its version read into `out`. Errors: "devices.json"
// when the root is no object or has no valid version.
Result<simdjson::dom::object> root_object(Json root, ParsedRecords& out) {
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS)
    return base::fail("devices.json", "the root is not an object");
  auto version = read_version(object);
  if (!version) return tl::unexpected(version.error());
  out.records.version = *version;
  return object;
}

// The root's members after the version, in file order; `ahead` holds the
// lists read ahead by their position among the members.
void read_members(simdjson::dom::object object, std::size_t length, std::span<ReadAhead> ahead, ParsedRecords& out) {
  std::uint32_t seen = 1;  // version, read before
  std::size_t member = 0;
  for (auto field : object) {
    const std::size_t position = member++;
    int index = -1;
    for (std::size_t i = 1; i < kRootNames.size(); ++i)
      if (kRootNames[i] == field.key) index = static_cast<int>(i);
    if (field.key == "version") continue;
    if (index < 0) {
      bool twice = false;
      for (const auto& [name, value] : out.records.extra) twice = twice || name == field.key;
      if (twice)
        out.skipped.push_back(fmt::format("member \"{}\" given twice; the first is kept", field.key));
      else
        out.records.extra.emplace_back(std::string(field.key), simdjson::minify(field.value));
      continue;
    }
    std::uint32_t bit = 1u << index;
    if (seen & bit) {
      // Two lists of devices cannot both be right; the first stays, the second
      // is named and survives in the copy set aside.
      out.skipped.push_back(fmt::format("member \"{}\" given twice; the second is left out", field.key));
      continue;
    }
    seen |= bit;
    ReadAhead* read = nullptr;
    for (ReadAhead& list : ahead)
      if (list.member == position) read = &list;
    read_root_member(index, field.value, length, read, out.records, out.skipped);
  }
}

// The element-by-element reading. `owner`, when given, holds the text and
// lets each job's items and texts be laid over the job's own text once it is
// parsed (the parse keeps its own copy of every string); the text is then not
// given back as it was.
std::optional<ParsedRecords> read_split(char* data, std::size_t length, const std::shared_ptr<const void>& owner) {
  const std::string_view text(data, length);
  const std::size_t threads = reader_threads();
  auto split = json_split_lists(text, threads);
  if (!split) return std::nullopt;
  simdjson::dom::parser skeleton_parser;
  auto root = json_parse_strict(skeleton_parser, split->skeleton);
  if (!root) return std::nullopt;
  ParsedRecords out;
  auto object = root_object(*root, out);
  if (!object) return std::nullopt;
  if (out.records.version > kRecordsVersion) return out;

  std::vector<ReadAhead> ahead(split->lists.size());
  std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (list, element)
  for (std::size_t k = 0; k < split->lists.size(); ++k) {
    const SplitList& list = split->lists[k];
    ahead[k].member = list.member;
    if (list.jobs)
      ahead[k].jobs.resize(list.elements.size());
    else
      ahead[k].devices.resize(list.elements.size());
    for (std::size_t i = 0; i < list.elements.size(); ++i) tasks.emplace_back(k, i);
  }
  // The largest first, so that no thread starts a long job when the others are done.
  auto bytes = [&](const std::pair<std::size_t, std::size_t>& t) {
    const TextSpan& span = split->lists[t.first].elements[t.second];
    return span.end - span.begin;
  };
  std::stable_sort(tasks.begin(), tasks.end(), [&](const auto& a, const auto& b) { return bytes(a) > bytes(b); });
  // One parser a thread, reused from element to element: its memory is that
  // of the largest element, not that of the whole file.
  std::vector<simdjson::dom::parser> parsers(std::min(threads, tasks.size()));
  // Each element sits two levels below the root: its parse may nest two
  // levels less than the parse of the whole text.
  for (auto& parser : parsers)
    if (parser.allocate(std::size_t{1} << 16, simdjson::DEFAULT_MAX_DEPTH - 2) != simdjson::SUCCESS)
      return std::nullopt;
  const std::vector<ArenaPtr> arenas = arenas_for(parsers.size());
  std::atomic<bool> whole_needed{false};
  parallel_for_slots(tasks.size(), parsers.size(), [&](std::size_t t, std::size_t slot) {
    if (whole_needed) return;
    const auto [k, i] = tasks[t];
    const TextSpan span = split->lists[k].elements[i];
    // A negative zero is rewritten in place for the parse; the whole-text
    // reader does that without threads sharing the text.
    if (has_negative_zero(text.substr(span.begin, span.end - span.begin))) {
      whole_needed = true;
      return;
    }
    Json element;
    if (parsers[slot].parse(data + span.begin, span.end - span.begin, false).get(element) != simdjson::SUCCESS) {
      whole_needed = true;  // the reader of the whole text gives the error
      return;
    }
    if (split->lists[k].jobs) {
      if (owner) {
        // Past the parser's padding, which the reading of the element before
        // may still look at, the job's text is free for its items.
        if (span.end - span.begin > kJsonPadding)
          arenas[slot]->lay_over(data + span.begin + kJsonPadding, span.end - span.begin - kJsonPadding, owner);
      } else {
        // A job's items and texts take a little less than its text: room for
        // them in one block of the arena, so a long job gets huge pages at once.
        arenas[slot]->reserve(span.end - span.begin);
      }
      read_one_into(ahead[k].jobs[i], element, "jobs", i,
                    [&](Json e, Skipped& s, std::size_t index) { return read_job(e, s, index, arenas[slot]); });
    } else {
      read_one_into(ahead[k].devices[i], element, "devices", i, read_device);
    }
  });
  for (const ArenaPtr& arena : arenas) arena->seal();
  if (whole_needed) return std::nullopt;
  read_members(*object, length, ahead, out);
  return out;
}

}  // namespace

Result<ParsedRecords> records_parse(std::string_view text) {
  std::string buffer;
  buffer.reserve(text.size() + kJsonPadding);
  buffer.append(text);
  buffer.resize(text.size() + kJsonPadding);
  return records_parse_in_place(buffer, text.size());
}

Result<ParsedRecords> records_parse_in_place(std::string& buffer, std::size_t length) {
  assert(buffer.size() >= length + kJsonPadding);
  return records_parse_padded(buffer.data(), length);
}

Result<ParsedRecords> records_parse_padded(char* data, std::size_t length) {
  static_assert(kJsonPadding <= 64);
  if (length >= kParallelBytes) {
    if (auto split = records_parse_split(data, length)) return std::move(*split);
  }
  simdjson::dom::parser parser;
  auto root = json_parse_strict_at(parser, data, length);
  if (!root) return tl::unexpected(root.error());
  ParsedRecords out;
  auto object = root_object(*root, out);
  if (!object) return tl::unexpected(object.error());
  if (out.records.version <= kRecordsVersion) read_members(*object, length, {}, out);
  return out;
}

std::optional<ParsedRecords> records_parse_split(char* data, std::size_t length) {
  return read_split(data, length, nullptr);
}

std::optional<ParsedRecords> records_parse_split_reusing(char* data, std::size_t length,
                                                         const std::shared_ptr<const void>& owner) {
  return read_split(data, length, owner);
}

}  // namespace tarno::devices
