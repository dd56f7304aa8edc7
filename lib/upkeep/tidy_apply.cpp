#include "upkeep/tidy_apply.h"

#include <algorithm>

#include "records/changed_fields.h"
#include "edit/name_merge.h"
#include "records/names.h"
#include "records/other_names.h"
#include "records/person_names.h"
#include "records/write_meta.h"

namespace tarno::upkeep {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Writes one book's rewritten lists with the user as their source; a book
// the plan leaves as it was is not written.
Result<void> book_rewrite(sql::Database& db, std::int64_t book_id, const TidyPlan& plan) {
  auto stored = read_book_meta(db, book_id);
  if (!stored) return fail(stored.error());
  BookMeta edited = *stored;
  if (auto people = tidy_people_rewrite(stored->people, plan)) edited.people = std::move(*people);
  if (auto tags = tidy_tags_rewrite(stored->tags, plan)) edited.tags = std::move(*tags);
  if (auto series = tidy_series_rewrite(stored->series, plan)) edited.series = std::move(*series);
  if (book_meta_equal(edited, *stored)) return {};
  if (auto w = write_book_meta(db, book_id, *stored, edited, plan.keep_in_order, plan.naming_fallbacks); !w) {
    return fail(w.error());
  }
  for (std::string_view field : diff_book_meta(edited, *stored)) {
    if (auto r = record_provenance(db, book_id, user_provenance_entry(field, plan.now)); !r) return fail(r.error());
  }
  return {};
}

// Adds the plan's other names; the step that takes them away again, or none.
Result<std::optional<UndoStep>> other_names_add(sql::Database& db, const TidyPlan& plan) {
  undo_step::AuthorNamesAdded added;
  std::vector<std::int64_t> authors;
  for (const auto& [author_id, name] : plan.other_names) {
    auto row = author_names_add(db, author_id, name, std::nullopt);
    if (!row) return fail(row.error());
    if (!*row) continue;
    added.rows.push_back(undo_step::AuthorNameRow{author_id, (*row)->name, (*row)->name_key, (*row)->language});
    authors.push_back(author_id);
  }
  if (added.rows.empty()) return std::optional<UndoStep>{};
  auto books = books_linked_of_kind(db, NameLink::authors, authors, plan.kind);
  if (!books) return fail(books.error());
  added.book_ids = std::move(*books);
  return std::optional<UndoStep>{std::move(added)};
}

}  // namespace

std::optional<std::vector<BookPerson>> tidy_people_rewrite(const std::vector<BookPerson>& people,
                                                           const TidyPlan& plan) {
  const auto& map = plan.author_replacements;
  const bool any =
      std::any_of(people.begin(), people.end(), [&](const BookPerson& p) { return map.contains(name_fold(p.name)); });
  if (!any) return std::nullopt;
  std::vector<BookPerson> replaced;
  for (const BookPerson& person : people) {
    const auto it = map.find(name_fold(person.name));
    if (it == map.end()) {
      replaced.push_back(person);
      continue;
    }
    for (const TidyPerson& into : it->second) replaced.push_back(BookPerson{into.name, person.role, into.sort});
  }
  std::vector<BookPerson> out;
  std::vector<std::string> seen;  // folded name, a NUL, the role word
  for (BookPerson& person : replaced) {
    std::string identity = name_fold(person.name) + '\0' + person.role;
    if (contains(seen, identity)) continue;
    seen.push_back(std::move(identity));
    out.push_back(std::move(person));
  }
  return out;
}

std::optional<std::vector<std::string>> tidy_tags_rewrite(const std::vector<std::string>& tags, const TidyPlan& plan) {
  const auto& map = plan.tag_renames;
  const bool any =
      std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return map.contains(name_fold(t)); });
  if (!any) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> keyed;  // (folded, name)
  for (const std::string& tag : tags) {
    const auto it = map.find(name_fold(tag));
    std::string name = it == map.end() ? tag : it->second;
    std::string key = name_fold(name);
    const bool seen = std::any_of(keyed.begin(), keyed.end(), [&](const auto& k) { return k.first == key; });
    if (!seen) keyed.emplace_back(std::move(key), std::move(name));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [key, name] : keyed) out.push_back(std::move(name));
  return out;
}

std::optional<std::vector<BookSeriesRef>> tidy_series_rewrite(const std::vector<BookSeriesRef>& series,
                                                              const TidyPlan& plan) {
  const auto& map = plan.series_renames;
  const bool any = std::any_of(series.begin(), series.end(),
                               [&](const BookSeriesRef& s) { return map.contains(name_fold(s.name)); });
  if (!any) return std::nullopt;
  return series_list_renamed(series, [&](const std::string& key) -> std::optional<std::string> {
    if (const auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
  });
}

Result<TidyApplied> tidy_plan_apply(Library& library, UndoHistory& history, const std::vector<std::int64_t>& book_ids,
                                    const TidyPlan& plan) {
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    for (std::int64_t id : books) {
      if (auto r = book_rewrite(db, id, plan); !r) return fail(r.error());
    }
    auto step = other_names_add(db, plan);
    if (!step) return fail(step.error());
    std::vector<UndoStep> steps;
    if (*step) steps.push_back(std::move(**step));
    return steps;
  };
  if (book_ids.empty()) return fail(LibraryError::book_not_found());
  auto outcome = undoable_change(library, history, UndoAction::edit, book_ids, body);
  if (!outcome) return fail(outcome.error());
  return TidyApplied{outcome->command, std::move(outcome->changed)};
}

}  // namespace tarno::upkeep
