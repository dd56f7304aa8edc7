// Writing devices.json: members in table order, optional members left out
// exactly where the layout says, unknown members kept from the file last.
#include <array>

#include "devices/json_io.h"
#include "devices/records_io.h"

namespace tarno::devices {
namespace {

constexpr std::array<std::string_view, 7> kJobWords = {"waiting", "running",   "paused", "interrupted",
                                                       "done",    "cancelled", "stopped"};
constexpr std::array<std::string_view, 4> kItemWords = {"waiting", "writing", "done", "failed"};

void opt_string(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

void opt_string(JsonWriter& w, std::string_view key, const std::optional<Text>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

void strings(JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.begin_array();
  for (const auto& s : list) {
    w.element();
    w.string(s);
  }
  w.end_array();
}

template <class List, class F>
void list(JsonWriter& w, std::string_view key, const List& items, F&& write_one) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) {
    w.element();
    write_one(w, item);
  }
  w.end_array();
}

void write_sent(JsonWriter& w, const Sent& s) {
  w.begin_object();
  w.key("library"), w.string(s.library);
  w.key("book"), w.integer(s.book);
  w.key("title"), w.string(s.title);
  w.key("path"), w.string(s.path);
  w.key("format"), w.string(s.format);
  w.key("size"), w.unsigned_integer(s.size);
  w.key("sha256"), w.string(s.sha256);
  w.key("sent_at"), w.string(s.sent_at);
  w.key("slow"), w.boolean(s.slow);
  if (!s.koreader.empty()) w.key("koreader"), w.string(s.koreader);
  w.extra(s.extra);
  w.end_object();
}

void write_waiting(JsonWriter& w, const Waiting& x) {
  w.begin_object();
  w.key("library"), w.string(x.library);
  w.key("book"), w.integer(x.book);
  w.extra(x.extra);
  w.end_object();
}

void write_found(JsonWriter& w, const Found& f) {
  w.begin_object();
  w.key("library"), w.string(f.library);
  w.key("book"), w.integer(f.book);
  w.key("path"), w.string(f.path);
  w.key("size"), w.unsigned_integer(f.size);
  w.key("sha256"), w.string(f.sha256);
  w.key("found_at"), w.string(f.found_at);
  if (f.verified) {
    w.key("verified");
    w.begin_object();
    w.key("size"), w.unsigned_integer(f.verified->size);
    w.key("mtime_ms"), w.integer(f.verified->mtime_ms);
    w.extra(f.verified->extra);
    w.end_object();
  }
  if (f.storage) w.key("storage"), w.string(*f.storage);
  w.extra(f.extra);
  w.end_object();
}

void write_addon(JsonWriter& w, const AddonReader& a) {
  w.begin_object();
  w.key("addon"), w.string(a.addon);
  w.key("target"), w.string(a.target);
  w.key("settings");
  w.begin_object();
  for (const auto& [name, value] : a.settings) w.key(name), w.string(value);
  w.end_object();
  w.key("listed"), w.boolean(a.listed);
  if (!a.unfinished.empty()) strings(w, "unfinished", a.unfinished);
  w.extra(a.extra);
  w.end_object();
}

void write_device(JsonWriter& w, const Device& d) {
  w.begin_object();
  w.key("key"), w.string(d.key);
  w.key("vendor"), w.string(d.vendor);
  w.key("name"), w.string(d.name);
  w.key("folder"), w.string(d.folder);
  strings(w, "formats", d.formats);
  opt_string(w, "pattern", d.pattern);
  strings(w, "aliases", d.aliases);
  w.key("replace");
  if (d.replace)
    w.boolean(*d.replace);
  else
    w.null();
  if (d.storage) {
    w.key("storage");
    w.begin_object();
    w.key("id"), w.string(d.storage->id);
    w.key("description"), w.string(d.storage->description);
    w.extra(d.storage->extra);
    w.end_object();
  }
  if (d.renames) w.key("renames"), w.boolean(*d.renames);
  w.key("added_at"), w.string(d.added_at);
  list(w, "sent", d.sent, write_sent);
  if (!d.waiting.empty()) list(w, "waiting", d.waiting, write_waiting);
  if (!d.taken_by.empty()) strings(w, "taken_by", d.taken_by);
  if (d.addon) w.key("addon"), write_addon(w, *d.addon);
  if (d.reading_always) w.key("reading_always"), w.boolean(*d.reading_always);
  if (!d.found.empty()) list(w, "found", d.found, write_found);
  w.extra(d.extra);
  w.end_object();
}

void write_item(JsonWriter& w, const Item& it) {
  w.begin_object();
  w.key("book"), w.integer(it.book);
  w.key("title"), w.string(it.title);
  w.key("file");
  if (it.file)
    w.integer(*it.file);
  else
    w.null();
  opt_string(w, "target", it.target);
  w.key("from"), w.string(it.from);
  w.key("to"), w.string(it.to);
  w.key("size"), w.unsigned_integer(it.size);
  w.key("dir"), w.string(it.dir);
  w.key("stem"), w.string(it.stem);
  w.key("ext"), w.string(it.ext);
  w.key("state"), w.string(item_state_word(it.state));
  opt_string(w, "temp", it.temp);
  if (it.unchecked) w.key("unchecked"), w.unsigned_integer(*it.unchecked);
  opt_string(w, "path", it.path);
  opt_string(w, "code", it.code);
  w.extra(it.extra);
  w.end_object();
}

void write_job(JsonWriter& w, const Job& j) {
  w.begin_object();
  w.key("id"), w.string(j.id);
  w.key("device"), w.string(j.device);
  w.key("library"), w.string(j.library);
  w.key("created_at"), w.string(j.created_at);
  w.key("state"), w.string(job_state_word(j.state));
  opt_string(w, "stop_code", j.stop_code);
  opt_string(w, "ended_at", j.ended_at);
  w.key("dismissed"), w.boolean(j.dismissed);
  if (j.storage) w.key("storage"), w.string(*j.storage);
  list(w, "items", j.items, write_item);
  w.extra(j.extra);
  w.end_object();
}

void write_staged(JsonWriter& w, const StagedBook& s) {
  w.begin_object();
  w.key("origin"), w.string(s.origin);
  w.key("storage"), w.string(s.storage);
  w.key("rel"), w.string(s.rel);
  w.key("size"), w.unsigned_integer(s.size);
  w.key("path"), w.string(s.path);
  w.extra(s.extra);
  w.end_object();
}

void write_kept_added(JsonWriter& w, const KeptAdded& a) {
  w.begin_object();
  w.key("book"), w.integer(a.book);
  w.key("path"), w.string(a.path);
  w.key("filed"), w.string(a.filed);
  w.key("drm"), w.boolean(a.drm);
  w.extra(a.extra);
  w.end_object();
}

void write_import(JsonWriter& w, const ReaderImport& r) {
  w.begin_object();
  w.key("library"), w.string(r.library);
  w.key("job"), w.integer(r.job);
  w.key("device"), w.string(r.device);
  w.key("name"), w.string(r.name);
  w.key("root"), w.string(r.root);
  w.key("alike_left"), w.unsigned_integer(r.alike_left);
  w.key("store"), w.unsigned_integer(r.store);
  w.key("unread"), w.unsigned_integer(r.unread);
  strings(w, "unread_kinds", r.unread_kinds);
  strings(w, "alike_paths", r.alike_paths);
  w.key("took"), w.string(r.took);
  strings(w, "to_decline", r.to_decline);
  w.key("gone"), w.unsigned_integer(r.gone);
  w.key("job_created"), w.string(r.job_created);
  if (r.kept) {
    w.key("kept");
    w.begin_object();
    list(w, "added", r.kept->added, write_kept_added);
    w.key("added_total"), w.unsigned_integer(r.kept->added_total);
    w.key("files"), w.unsigned_integer(r.kept->files);
    w.key("started_at"), w.string(r.kept->started_at);
    opt_string(w, "finished_at", r.kept->finished_at);
    w.extra(r.kept->extra);
    w.end_object();
  }
  if (!r.staged.empty()) list(w, "staged", r.staged, write_staged);
  w.extra(r.extra);
  w.end_object();
}

}  // namespace

std::string_view job_state_word(JobState s) { return kJobWords[static_cast<std::size_t>(s)]; }
std::string_view item_state_word(ItemState s) { return kItemWords[static_cast<std::size_t>(s)]; }

std::optional<JobState> job_state_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kJobWords.size(); ++i)
    if (kJobWords[i] == word) return static_cast<JobState>(i);
  return std::nullopt;
}

std::optional<ItemState> item_state_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kItemWords.size(); ++i)
    if (kItemWords[i] == word) return static_cast<ItemState>(i);
  return std::nullopt;
}

bool job_state_finished(JobState s) {
  return s == JobState::done || s == JobState::cancelled || s == JobState::stopped;
}

std::string records_serialize(const Records& records) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  w.begin_object();
  w.key("version"), w.unsigned_integer(records.version);
  list(w, "devices", records.devices, write_device);
  list(w, "jobs", records.jobs, write_job);
  if (records.reader_import) w.key("reader_import"), write_import(w, *records.reader_import);
  if (!records.reader_import_parked.empty()) {
    w.key("reader_import_parked");
    w.begin_object();
    for (const auto& [uid, ri] : records.reader_import_parked) w.key(uid), write_import(w, ri);
    w.end_object();
  }
  w.extra(records.extra);
  w.end_object();
  return out;
}

}  // namespace tarno::devices
