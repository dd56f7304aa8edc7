#include "devices/item_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/bulk_memory.h"
#include "devices/records.h"

namespace tarno::devices {
namespace {

TEST(ItemText, OwnedAndBorrowedTextsReadTheSame) {
  auto arena = std::make_shared<ItemArena>();
  const std::string long_text(300, 'x');
  struct Case {
    std::string name;
    Text text;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"owned", Text("A title"), "A title"});
  cases.push_back({"owned from a string", Text(long_text), long_text});
  cases.push_back({"borrowed", Text::in(*arena, "Books/Author"), "Books/Author"});
  cases.push_back({"borrowed empty", Text::in(*arena, ""), ""});
  cases.push_back({"default", Text(), ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.want);
    EXPECT_EQ(c.text.view(), c.want);
    EXPECT_EQ(c.text.size(), c.want.size());
    EXPECT_EQ(c.text.empty(), c.want.empty());
    EXPECT_EQ(c.text.str(), c.want);
  }
}

TEST(ItemText, ACopyOutlivesTheArenaAndTheItem) {
  Text copied;
  Item moved_into;
  {
    auto arena = std::make_shared<ItemArena>();
    Item item;
    item.title = Text::in(*arena, "Kept title");
    item.temp = Text::in(*arena, ".tmp-1");
    item.texts = arena;
    copied = item.title;  // a copy owns its bytes
    Item copy = item;
    arena.reset();
    item = Item();  // the original goes; the copy's texts are its own
    EXPECT_EQ(copy.title, "Kept title");
    moved_into = std::move(copy);  // a move takes the arena along
  }
  EXPECT_EQ(copied, "Kept title");
  EXPECT_EQ(moved_into.title, "Kept title");
  EXPECT_EQ(moved_into.temp, ".tmp-1");
}

TEST(ItemText, AssigningReplacesTheText) {
  auto arena = std::make_shared<ItemArena>();
  Item item;
  item.texts = arena;
  item.path = Text::in(*arena, "Books/a.epub");
  item.path = std::string("Books/b.epub");
  EXPECT_EQ(item.path, "Books/b.epub");
  item.path.reset();
  EXPECT_FALSE(item.path);
  Text t("one");
  const Text& same = t;
  t = same;  // assigning a text to itself keeps it
  EXPECT_EQ(t, "one");
  t = Text::in(*arena, "two");
  Text u = std::move(t);
  EXPECT_EQ(u, "two");
  EXPECT_TRUE(t.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
}

TEST(ItemText, TheArenaKeepsEveryTextInPlace) {
  ItemArena arena;
  std::vector<std::pair<const char*, std::string>> added;
  for (int i = 0; i < 20000; ++i) {
    std::string s = "text number " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '-');
    added.emplace_back(arena.add(s), s);
  }
  arena.reserve(std::size_t{3} << 20);  // a block larger than any before
  added.emplace_back(arena.add("after the reserve"), "after the reserve");
  for (const auto& [at, text] : added) ASSERT_EQ(std::string_view(at, text.size()), text);
  EXPECT_EQ(arena.add(""), nullptr);
}

TEST(ItemText, ListsReadIntoTheArenaAndCopiedOutOfIt) {
  auto arena = std::make_shared<ItemArena>();
  Items read{ItemAllocator<Item>(arena)};
  read.reserve(3000);
  for (int i = 0; i < 3000; ++i) {
    Item& item = read.emplace_back();
    item.book = i;
    item.title = Text::in(*arena, "Title " + std::to_string(i));
    item.texts = arena;
  }
  EXPECT_TRUE(arena->holds(read.data()));
  arena->seal();
  Items copy = read;  // a list of its own, outside the arena
  EXPECT_FALSE(arena->holds(copy.data()));
  read.emplace_back().book = 3000;  // grows out of the sealed arena
  EXPECT_FALSE(arena->holds(read.data()));
  Items moved = std::move(read);
  arena.reset();
  copy.clear();
  ASSERT_EQ(moved.size(), 3001u);
  EXPECT_EQ(moved[2999].title, "Title 2999");
  EXPECT_EQ(moved[3000].book, 3000);
}

TEST(BulkMemory, LargeBlocksAreAlignedAndSmallOnesPlain) {
  struct Case {
    std::size_t bytes;
    std::size_t size;  // what bulk_size answers
  };
  const std::size_t huge = std::size_t{2} << 20;
  for (const Case& c :
       std::vector<Case>{{100, 100}, {kBulkFrom - 1, kBulkFrom - 1}, {kBulkFrom, huge}, {huge + 1, 2 * huge}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(bulk_size(c.bytes), c.size);
    auto* p = static_cast<unsigned char*>(bulk_allocate(c.bytes));
    if (c.bytes >= kBulkFrom) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % huge, 0u);
      EXPECT_EQ(p[c.bytes - 1], 0);  // mapped memory starts zeroed
    }
    p[0] = 1;
    p[c.bytes - 1] = 2;
    bulk_free(p, c.bytes);
  }
  Items items;
  for (int i = 0; i < 10000; ++i) items.emplace_back().book = i;  // grows across the bulk threshold
  Items copy = items;
  EXPECT_EQ(copy.size(), 10000u);
  EXPECT_EQ(copy.back().book, 9999);
}

}  // namespace
}  // namespace tarno::devices
