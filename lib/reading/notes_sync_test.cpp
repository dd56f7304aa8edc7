#include "reading/notes_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/atomic_file.h"
#include "reading/annotations.h"
#include "reading/note_content.h"
#include "records/book_record_test_support.h"
#include "records/write_meta.h"

namespace tarno::reading {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

const std::string kDash = " \xE2\x80\x94 ";

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class NotesSync : public ::testing::Test {
 protected:
  LibraryFixture lib;
  fs::path notes = lib.library().root.parent_path() / "notes";
  void SetUp() override { fs::create_directories(notes); }

  std::int64_t book(const std::string& title, const std::string& author) {
    const std::int64_t id = lib.add_book(title);
    retitle(id, title, author);
    return id;
  }
  void retitle(std::int64_t id, const std::string& title, const std::string& author) {
    auto stored = records::read_book_meta(lib.db(), id).value();
    auto edited = stored;
    edited.title = title;
    edited.people.clear();
    if (!author.empty()) edited.people.push_back({author, "author", std::nullopt});
    ASSERT_TRUE(records::write_book_meta(lib.db(), id, stored, edited, false, std::nullopt).has_value());
  }
  void annotate(std::int64_t id, const std::string& excerpt) {
    NewAnnotation a;
    a.text_excerpt = excerpt;
    auto added = annotation_insert(lib.library(), id, a);
    ASSERT_TRUE(added.has_value()) << added.error().display();
  }
  std::string uid(std::int64_t id) { return *lib.text(fmt::format("SELECT uid FROM books WHERE id = {}", id)); }
  NotesSyncCounts run(bool group = false, bool front = false) {
    auto counts = notes_sync_write(lib.db(), NotesSyncOptions{notes, front, group, false});
    EXPECT_TRUE(counts.has_value()) << counts.error().display();
    return counts.value_or(NotesSyncCounts{});
  }
};

TEST_F(NotesSync, SameNamesGetTheIdAndKeepItOnTheNextRun) {
  const std::int64_t a = book("Dune", "Herbert, Frank");
  const std::int64_t b = book("Dune", "Herbert, Frank");
  annotate(a, "one");
  annotate(a, "two");
  annotate(b, "three");
  const std::int64_t bare = book("Quiet", "X");  // no annotations: no note
  const std::int64_t trashed = book("Gone", "X");
  annotate(trashed, "t");
  lib.exec(fmt::format("UPDATE books SET trashed_at = 't' WHERE id = {}", trashed));
  (void)bare;
  for (bool front : {false, true}) {
    SCOPED_TRACE(front);
    fs::remove_all(notes);
    fs::create_directories(notes);
    EXPECT_EQ(run(false, front), (NotesSyncCounts{2, 0, 3}));
    const std::string first = "Frank Herbert" + kDash + "Dune.md";
    const std::string second = "Frank Herbert" + kDash + fmt::format("Dune ({}).md", b);
    EXPECT_EQ(listing(notes), (std::vector<std::string>{second, first}));
    EXPECT_EQ(note_file_uid(slurp(notes / first)), uid(a));
    EXPECT_EQ(note_file_uid(slurp(notes / second)), uid(b));
    EXPECT_EQ(run(false, front), (NotesSyncCounts{0, 2, 3}));
    EXPECT_EQ(listing(notes), (std::vector<std::string>{second, first}));
  }
}

// Files of the user under the chosen name stay exactly as they were; the
// note takes the name with the book id instead.
TEST_F(NotesSync, FilesOfTheUserAreNeverTaken) {
  const std::int64_t id = book("T", "A");
  annotate(id, "x");
  fs::create_directories(notes.parent_path() / "outside");
  const fs::path outside = notes.parent_path() / "outside" / "secret.md";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"plain text of the user", [](const fs::path& p) { put(p, "my own words\n"); }},
      {"markers but not UTF-8",
       [](const fs::path& p) { put(p, "\xFF\xFE<!-- tarnobooks:start -->\n<!-- tarnobooks:end -->\n"); }},
      {"another book's note",
       [](const fs::path& p) {
         put(p, "<!-- tarnobooks:start -->\n<!-- tarnobooks:uid=other -->\n<!-- tarnobooks:end -->\n");
       }},
      {"a link to a file elsewhere",
       [&](const fs::path& p) {
         put(outside, "<!-- tarnobooks:start -->\n<!-- tarnobooks:end -->\n");
         fs::create_symlink(outside, p);
       }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  const fs::path taken = notes / ("A" + kDash + "T.md");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(notes);
    fs::create_directories(notes);
    c.make(taken);
    const std::string before = fs::is_regular_file(taken) ? slurp(taken) : "";
    const std::string outside_before = slurp(outside);
    EXPECT_EQ(run(), (NotesSyncCounts{1, 0, 1}));
    EXPECT_EQ(fs::is_regular_file(taken) ? slurp(taken) : "", before);
    EXPECT_EQ(slurp(outside), outside_before);
    const fs::path note = notes / ("A" + kDash + fmt::format("T ({}).md", id));
    EXPECT_EQ(note_file_uid(slurp(note)), uid(id));
  }
}

TEST_F(NotesSync, RenamedNoteIsFoundByItsUidAndMovedWithTheBook) {
  const std::int64_t id = book("Old", "A");
  annotate(id, "x");
  const fs::path mine = notes / "Mine.md";
  put(mine,
      "Before\n\n<!-- tarnobooks:start -->\n<!-- tarnobooks:uid=" + uid(id) + " -->\n<!-- tarnobooks:end -->\nAfter\n");
  EXPECT_EQ(run(), (NotesSyncCounts{1, 0, 1}));
  const fs::path named = notes / ("A" + kDash + "Old.md");
  EXPECT_FALSE(fs::exists(mine));
  const std::string text = slurp(named);
  EXPECT_EQ(text.rfind("Before\n\n", 0), 0u);
  EXPECT_NE(text.find("> x\n"), std::string::npos);
  EXPECT_NE(text.find("After\n"), std::string::npos);
  retitle(id, "New", "A");
  EXPECT_EQ(run(), (NotesSyncCounts{1, 0, 1}));
  EXPECT_EQ(listing(notes), (std::vector<std::string>{"A" + kDash + "New.md"}));
  EXPECT_EQ(slurp(notes / ("A" + kDash + "New.md")).rfind("Before\n\n", 0), 0u);
}

TEST_F(NotesSync, GroupingByAuthorMovesNotesAndRemovesEmptiedFolders) {
  const std::int64_t a = book("T", "A");
  const std::int64_t nobody = book("CON", "");
  annotate(a, "x");
  annotate(nobody, "y");
  EXPECT_EQ(run(false), (NotesSyncCounts{2, 0, 2}));
  EXPECT_EQ(run(true), (NotesSyncCounts{2, 0, 2}));
  EXPECT_EQ(listing(notes), (std::vector<std::string>{"A", "A/T.md", "Unknown", "Unknown/_CON.md"}));
  retitle(a, "T", "B");
  EXPECT_EQ(run(true), (NotesSyncCounts{1, 1, 2}));
  EXPECT_EQ(listing(notes), (std::vector<std::string>{"B", "B/T.md", "Unknown", "Unknown/_CON.md"}));
  // An author folder that is a link is never written through.
  fs::create_directories(notes.parent_path() / "elsewhere");
  fs::remove_all(notes / "B");
  fs::create_directory_symlink(notes.parent_path() / "elsewhere", notes / "B");
  EXPECT_EQ(run(true), (NotesSyncCounts{0, 1, 2}));
  EXPECT_TRUE(fs::is_empty(notes.parent_path() / "elsewhere"));
}

TEST_F(NotesSync, Failures) {
  annotate(book("T", "A"), "x");
  auto missing = notes_sync_write(lib.db(), NotesSyncOptions{notes / "none", false, false, false});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "library.not_found");
  put(notes / "file", "x");
  auto not_folder = notes_sync_write(lib.db(), NotesSyncOptions{notes / "file", false, false, false});
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error().display(), "library.not_found");
  base::set_write_fault_for_tests(3);
  auto full = notes_sync_write(lib.db(), NotesSyncOptions{notes, false, false, false});
  base::set_write_fault_for_tests(-1);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().display(), "library.disk_full");
  EXPECT_EQ(listing(notes), (std::vector<std::string>{"file"}));  // no note, no temporary file
  EXPECT_EQ(run(), (NotesSyncCounts{1, 0, 1}));
}

TEST(NoteNames, StemsAndKeys) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  A: b/c?  ", 180, "A b c"},
      {"***", 180, "Untitled"},
      {"..Dots..", 180, "Dots"},
      {"CON", 180, "_CON"},
      {"a\tb\x01"
       "c",
       180, "a b c"},
      {"abc\xC3\xA9"
       "d",
       4, "abc"},
      {"ab. c", 4, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(note_file_stem(c.text, "Untitled", c.max), c.expected) << c.text;
  EXPECT_EQ(truncate_at_char_boundary("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(truncate_at_char_boundary("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(note_path_key("Sub//./\xC3\x89t\xC3\xA9.MD", true), "sub/\xC3\xA9t\xC3\xA9.md");
  EXPECT_EQ(note_path_key("Sub//./Note.MD", false), "Sub/Note.MD");
  EXPECT_EQ(note_path_key("/a/B", true), "//a/b");
}

TEST(NoteNames, CaseFoldingProbe) {
  testing::TestFolder dir;
  EXPECT_FALSE(notes_folder_folds_case(dir.path()));  // empty: asked through a probe file
  EXPECT_TRUE(fs::is_empty(dir.path()));
  put(dir / "Note.md", "x");
  EXPECT_FALSE(notes_folder_folds_case(dir.path()));
}

}  // namespace
}  // namespace tarno::reading
