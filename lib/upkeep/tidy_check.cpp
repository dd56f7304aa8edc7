#include "upkeep/tidy_check.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "records/layout.h"
#include "store/library_settings.h"
#include "records/names.h"
#include "records/other_names.h"
#include "store/statement_cache.h"
#include "edit/tag_merge.h"
#include "upkeep/tidy_apply.h"
#include "store/time_text.h"

namespace tarno::upkeep {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

constexpr const char* kTwoChanges = "an author or tag in two changes";
constexpr const char* kSplitCount = "a split names 2 or more people";

using IdSet = std::set<std::int64_t>;
using MergedAway = std::map<std::int64_t, std::int64_t>;  // merged-away id -> kept id

// Ids gathered by the first pass, per kind of name.
struct ChangeIds {
  IdSet kept_authors, kept_tags, kept_series;
  MergedAway merged_authors, merged_tags, merged_series;
  IdSet split_authors;
};

Result<void> record_merge(std::int64_t keep, const std::vector<std::int64_t>& merge, IdSet& kept, MergedAway& merged) {
  kept.insert(keep);
  for (std::int64_t id : merge) {
    if (id == keep) continue;
    if (!merged.emplace(id, keep).second) return fail(LibraryError::invalid(kTwoChanges));
  }
  return {};
}

Result<ChangeIds> first_pass(const std::vector<TidyChange>& changes) {
  ChangeIds ids;
  for (const TidyChange& change : changes) {
    Result<void> ok;
    if (const auto* split = std::get_if<tidy::SplitAuthor>(&change)) {
      if (split->into.size() < kTidySplitMin || split->into.size() > kTidySplitMax) {
        return fail(LibraryError::invalid(kSplitCount));
      }
      if (!ids.split_authors.insert(split->author).second) return fail(LibraryError::invalid(kTwoChanges));
    } else if (const auto* authors = std::get_if<tidy::MergeAuthors>(&change)) {
      ok = record_merge(authors->keep, authors->merge, ids.kept_authors, ids.merged_authors);
    } else if (const auto* tags = std::get_if<tidy::MergeTags>(&change)) {
      ok = record_merge(tags->keep, tags->merge, ids.kept_tags, ids.merged_tags);
    } else if (const auto* series = std::get_if<tidy::MergeSeries>(&change)) {
      ok = record_merge(series->keep, series->merge, ids.kept_series, ids.merged_series);
    }
    if (!ok) return fail(ok.error());
  }
  return ids;
}

// Chains of merges and an author both split and merged are refused: the
// result would depend on the order the changes are applied in.
Result<void> cross_check(const ChangeIds& ids) {
  for (const auto& [id, keep] : ids.merged_authors) {
    if (ids.kept_authors.contains(id) || ids.split_authors.contains(id))
      return fail(LibraryError::invalid(kTwoChanges));
  }
  for (std::int64_t id : ids.split_authors) {
    if (ids.kept_authors.contains(id)) return fail(LibraryError::invalid(kTwoChanges));
  }
  for (const auto& [id, keep] : ids.merged_tags) {
    if (ids.kept_tags.contains(id)) return fail(LibraryError::invalid(kTwoChanges));
  }
  for (const auto& [id, keep] : ids.merged_series) {
    if (ids.kept_series.contains(id)) return fail(LibraryError::invalid(kTwoChanges));
  }
  return {};
}

struct PlanState {
  TidyPlan plan;
  std::unordered_map<std::string, TidyPerson> merged_names;  // folded merged-away name -> kept author
  std::vector<std::int64_t> affected_authors, affected_tags, affected_series;
};

Result<void> plan_author_merges(sql::Database& db, const ChangeIds& ids, PlanState& state) {
  for (const auto& [away, keep] : ids.merged_authors) {
    auto away_name = author_name_read(db, away);
    if (!away_name) return fail(away_name.error());
    auto kept = author_name_read(db, keep);
    if (!kept) return fail(kept.error());
    if (name_script(away_name->name) != name_script(kept->name)) {
      state.plan.other_names.emplace_back(keep, away_name->name);
    }
    const std::string key = name_fold(away_name->name);
    TidyPerson person{kept->name, kept->sort};
    state.merged_names[key] = person;
    state.plan.author_replacements[key] = {std::move(person)};
    state.affected_authors.push_back(away);
  }
  return {};
}

Result<TidyPerson> resolve_part(sql::Database& db, const TidyPart& part, const ChangeIds& ids, const PlanState& state) {
  if (!part.author) {
    std::string name = trim_nfc(part.name);
    const auto merged = state.merged_names.find(name_fold(name));
    if (merged != state.merged_names.end()) return merged->second;
    return TidyPerson{std::move(name), std::nullopt};
  }
  std::int64_t id = *part.author;
  if (ids.split_authors.contains(id)) return fail(LibraryError::invalid("a split into an author split too"));
  if (const auto away = ids.merged_authors.find(id); away != ids.merged_authors.end()) id = away->second;
  auto row = author_name_read(db, id);
  if (!row) return fail(row.error());
  return TidyPerson{std::move(row->name), std::move(row->sort)};
}

Result<void> plan_split(sql::Database& db, const tidy::SplitAuthor& split, const ChangeIds& ids, PlanState& state) {
  auto split_name = author_name_read(db, split.author);
  if (!split_name) return fail(split_name.error());
  const std::string split_key = name_fold(split_name->name);
  std::vector<TidyPerson> people;
  std::vector<std::string> keys;
  for (const TidyPart& part : split.into) {
    auto person = resolve_part(db, part, ids, state);
    if (!person) return fail(person.error());
    std::string key = name_fold(person->name);
    if (person->name.empty() || key == split_key) return fail(LibraryError::invalid("a split names no one, or itself"));
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    people.push_back(std::move(*person));
  }
  if (people.size() < kTidySplitMin) return fail(LibraryError::invalid(kSplitCount));
  state.plan.author_replacements[split_key] = std::move(people);
  state.affected_authors.push_back(split.author);
  return {};
}

template <class ReadName>
Result<void> plan_renames(const MergedAway& merged, ReadName read_name,
                          std::unordered_map<std::string, std::string>& renames, std::vector<std::int64_t>& affected) {
  for (const auto& [away, keep] : merged) {
    auto away_name = read_name(away);
    if (!away_name) return fail(away_name.error());
    auto kept = read_name(keep);
    if (!kept) return fail(kept.error());
    renames[name_fold(*away_name)] = std::move(*kept);
    affected.push_back(away);
  }
  return {};
}

std::string_view kind_word(BookKind kind) { return kind == BookKind::comic ? "comic" : "book"; }

std::string_view linked_statement(NameLink link) {
  switch (link) {
    case NameLink::authors:
      return "SELECT DISTINCT l.book_id FROM book_authors l JOIN books b ON b.id = l.book_id\n"
             "WHERE l.author_id IN (SELECT value FROM json_each(?1)) AND b.kind = ?2 ORDER BY l.book_id";
    case NameLink::tags:
      return "SELECT DISTINCT l.book_id FROM book_tags l JOIN books b ON b.id = l.book_id\n"
             "WHERE l.tag_id IN (SELECT value FROM json_each(?1)) AND b.kind = ?2 ORDER BY l.book_id";
    case NameLink::series:
      break;
  }
  return "SELECT DISTINCT l.book_id FROM book_series l JOIN books b ON b.id = l.book_id\n"
         "WHERE l.series_id IN (SELECT value FROM json_each(?1)) AND b.kind = ?2 ORDER BY l.book_id";
}

Result<std::vector<std::int64_t>> affected_books(sql::Database& db, const PlanState& state, BookKind kind) {
  std::set<std::int64_t> books;
  const std::pair<NameLink, const std::vector<std::int64_t>*> parts[] = {{NameLink::authors, &state.affected_authors},
                                                                         {NameLink::tags, &state.affected_tags},
                                                                         {NameLink::series, &state.affected_series}};
  for (const auto& [link, ids] : parts) {
    auto linked = books_linked_of_kind(db, link, *ids, kind);
    if (!linked) return fail(linked.error());
    books.insert(linked->begin(), linked->end());
  }
  return std::vector<std::int64_t>(books.begin(), books.end());
}

// A JSON id list; anything else is refused.
Result<std::vector<std::int64_t>> ids_from_json(const nlohmann::json& value, std::string_view key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_array())
    return fail(LibraryError::invalid(fmt::format("{} must be a list of ids", key)));
  std::vector<std::int64_t> ids;
  for (const nlohmann::json& id : *it) {
    if (!id.is_number_integer()) return fail(LibraryError::invalid(fmt::format("{} must be a list of ids", key)));
    ids.push_back(id.get<std::int64_t>());
  }
  return ids;
}

Result<std::int64_t> id_from_json(const nlohmann::json& value, std::string_view key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_number_integer())
    return fail(LibraryError::invalid(fmt::format("{} must be an id", key)));
  return it->get<std::int64_t>();
}

template <class Merge>
Result<TidyChange> merge_from_json(const nlohmann::json& value) {
  auto keep = id_from_json(value, "keep");
  if (!keep) return fail(keep.error());
  auto merge = ids_from_json(value, "merge");
  if (!merge) return fail(merge.error());
  return Merge{*keep, std::move(*merge)};
}

Result<TidyChange> split_from_json(const nlohmann::json& value) {
  auto author = id_from_json(value, "author");
  if (!author) return fail(author.error());
  const auto into = value.find("into");
  if (into == value.end() || !into->is_array()) return fail(LibraryError::invalid("into must be a list"));
  tidy::SplitAuthor split{*author, {}};
  for (const nlohmann::json& part : *into) {
    const auto name = part.is_object() ? part.find("name") : part.end();
    if (!part.is_object() || name == part.end() || !name->is_string()) {
      return fail(LibraryError::invalid("a split part needs a name"));
    }
    TidyPart parsed{name->get<std::string>(), std::nullopt};
    if (part.contains("author") && !part.at("author").is_null()) {
      auto id = id_from_json(part, "author");
      if (!id) return fail(id.error());
      parsed.author = *id;
    }
    split.into.push_back(std::move(parsed));
  }
  return split;
}

}  // namespace

Result<std::vector<TidyChange>> tidy_changes_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return fail(LibraryError::invalid("changes must be a list"));
  std::vector<TidyChange> changes;
  for (const nlohmann::json& item : value) {
    const auto kind = item.is_object() ? item.find("kind") : item.end();
    if (!item.is_object() || kind == item.end() || !kind->is_string()) {
      return fail(LibraryError::invalid("a change needs a kind"));
    }
    const std::string word = kind->get<std::string>();
    Result<TidyChange> change = fail(LibraryError::invalid(fmt::format("unknown change kind \"{}\"", word)));
    if (word == "merge_authors") change = merge_from_json<tidy::MergeAuthors>(item);
    if (word == "merge_tags") change = merge_from_json<tidy::MergeTags>(item);
    if (word == "merge_series") change = merge_from_json<tidy::MergeSeries>(item);
    if (word == "split_author") change = split_from_json(item);
    if (!change) return fail(change.error());
    changes.push_back(std::move(*change));
  }
  return changes;
}

Result<TidyPlanned> tidy_changes_plan(Library& library, const std::vector<TidyChange>& changes, BookKind kind) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  if (changes.size() > kTidyChangesMax) return fail(LibraryError::invalid("too many changes"));
  auto ids = first_pass(changes);
  if (!ids) return fail(ids.error());
  if (auto checked = cross_check(*ids); !checked) return fail(checked.error());
  sql::Database& db = library.writer();
  PlanState state;
  if (auto r = plan_author_merges(db, *ids, state); !r) return fail(r.error());
  for (const TidyChange& change : changes) {
    const auto* split = std::get_if<tidy::SplitAuthor>(&change);
    if (!split) continue;
    if (auto r = plan_split(db, *split, *ids, state); !r) return fail(r.error());
  }
  auto tag_name = [&](std::int64_t id) { return tag_name_read(db, id); };
  if (auto r = plan_renames(ids->merged_tags, tag_name, state.plan.tag_renames, state.affected_tags); !r) {
    return fail(r.error());
  }
  auto series_name = [&](std::int64_t id) { return series_name_get(db, id); };
  if (auto r = plan_renames(ids->merged_series, series_name, state.plan.series_renames, state.affected_series); !r) {
    return fail(r.error());
  }
  std::sort(state.plan.other_names.begin(), state.plan.other_names.end());
  auto books = affected_books(db, state, kind);
  if (!books) return fail(books.error());
  state.plan.kind = kind;
  return TidyPlanned{std::move(state.plan), std::move(*books)};
}

Result<TidyApplied> tidy_changes_apply(Library& library, UndoHistory& history, const std::vector<TidyChange>& changes,
                                       BookKind kind) {
  auto planned = tidy_changes_plan(library, changes, kind);
  if (!planned) return fail(planned.error());
  if (planned->books.empty()) return TidyApplied{};
  auto keep = read_keep_in_order(library);
  if (!keep) return fail(keep.error());
  planned->plan.keep_in_order = *keep;
  planned->plan.naming_fallbacks = library.fallback_names;
  planned->plan.now = now_timestamp();
  return tidy_plan_apply(library, history, planned->books, planned->plan);
}

Result<std::vector<std::int64_t>> books_linked_of_kind(sql::Database& db, NameLink link,
                                                       const std::vector<std::int64_t>& ids, BookKind kind) {
  if (ids.empty()) return std::vector<std::int64_t>{};
  auto st = prepare_cached(db, linked_statement(link));
  if (!st) return fail(st.error());
  st->bind(1, ids_json(ids)).bind(2, kind_word(kind));
  std::vector<std::int64_t> books;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return books;
    books.push_back(st->column_int(0));
  }
}

NameScript name_script(std::string_view name) {
  std::size_t latin = 0, cyrillic = 0, other = 0;
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(name.data(), i, length, c);
    if (c < 0) continue;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++latin;
      continue;
    }
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    if (c >= 0xC0 && c <= 0x24F) {
      ++latin;
    } else if (c >= 0x400 && c <= 0x52F) {
      ++cyrillic;
    } else if (c > 0xA9) {
      ++other;
    }
  }
  if (latin + cyrillic + other == 0) return NameScript::none;
  if (cyrillic >= latin && cyrillic >= other) return NameScript::cyrillic;
  if (other > latin) return NameScript::other;
  return NameScript::latin;
}

}  // namespace tarno::upkeep
