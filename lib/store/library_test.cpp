#include "store/library.h"

#include <gtest/gtest.h>

#include "records/book_insert.h"
#include "edit/edit.h"
#include "store/schema_probes.h"
#include "opening/store_open.h"
#include "store/test_folder.h"
#include "records/undo.h"

namespace tarno::store {
using namespace ::tarno::book;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::opening;
}  // namespace tarno::store

namespace tarno::store {
namespace {

using testing::TestFolder;

TEST(LibraryHandle, KeepsItsUndoHistoryAndSchemaFeaturesForItsLifetime) {
  TestFolder dir;
  auto opened = library_create_at(dir.path(), {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
  ASSERT_TRUE(opened) << opened.error().display();
  Library& library = **opened;

  EXPECT_TRUE(library.undo().undo.empty());
  EXPECT_TRUE(library.undo().redo.empty());
  EXPECT_EQ(library.undo().last_number, 0u);
  EXPECT_FALSE(library.features().peek().has_value());

  BookMeta meta;
  meta.title = "Dune";
  auto id = book_insert(library.writer(), meta, "file", {}, {});
  ASSERT_TRUE(id) << id.error().display();
  MetaEdit edit;
  edit.title = "Dune Messiah";
  auto out = edit_book_as_user(library, library.undo(), UndoAction::edit, {*id}, edit);
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(library.undo().undo.size(), 1u);
  EXPECT_EQ(library.undo().undo.back().number, *out->command);

  auto probed = library.features().get_or_probe(library.writer());
  ASSERT_TRUE(probed) << probed.error().display();
  EXPECT_TRUE(probed->books_kind);
  EXPECT_EQ(library.features().peek(), *probed);
}

}  // namespace
}  // namespace tarno::store
