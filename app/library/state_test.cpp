#include "app/library/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using namespace std::chrono_literals;

// A writer's turn, however long, never keeps a reader of the state waiting
// (ten seconds only bound a reader that would wait; a free one answers at once).
TEST(LibraryStateLocks, ReadersDoNotWaitForAWritersTurn) {
  Fixture f;
  const auto root = f.open_library();
  auto held = f.libs().writer();
  // The readers run on other threads; the futures outlive the checks so
  // that a reader that did wait ends after the turn instead of hanging here.
  std::vector<std::future<bool>> readers;
  readers.push_back(std::async(std::launch::async, [&] { return f.libs().current() != nullptr; }));
  readers.push_back(std::async(std::launch::async, [&] { return f.libs().path() == root; }));
  readers.push_back(std::async(std::launch::async, [&] { return f.libs().phase().phase == LibraryPhase::open; }));
  readers.push_back(std::async(std::launch::async, [&] { return f.libs().lock_record() == nullptr; }));
  for (auto& reader : readers) EXPECT_EQ(reader.wait_for(10s), std::future_status::ready);
  held.unlock();
  for (auto& reader : readers) EXPECT_TRUE(reader.get());
}

// Two turns never overlap: the second waits until the first ends.
TEST(LibraryStateLocks, WriterTurnsFollowOneAnother) {
  Fixture f;
  f.open_library();
  auto held = f.libs().writer();
  auto second = std::async(std::launch::async, [&] { return f.libs().writer()->library != nullptr; });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  held.unlock();
  EXPECT_TRUE(second.get());
}

// What a turn changes is seen by readers at once, and the handle that a
// turn takes out is handed back rather than closed under a lock.
TEST(LibraryStateLocks, ATurnsChangesReachTheReaders) {
  Fixture f;
  const auto root = f.open_library();
  auto held = f.libs().writer();
  PhaseRecord opening;
  opening.phase = LibraryPhase::opening;
  held.set_phase(opening);
  EXPECT_EQ(f.libs().phase().phase, LibraryPhase::opening);
  EXPECT_EQ(held->phase.phase, LibraryPhase::opening);
  auto taken = held.take_library();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(held->library);
  EXPECT_FALSE(f.libs().current());
  EXPECT_EQ(held.install(taken, root), nullptr);
  EXPECT_EQ(f.libs().current(), taken);
  EXPECT_EQ(f.libs().path(), root);
}

// A reader on another thread never sees "no library" in the middle of a
// reopen: it waits until the turn puts a library back (or ends without one).
TEST(LibraryStateLocks, ReadersWaitOutASwapOfTheLibrary) {
  Fixture f;
  const auto root = f.open_library();
  auto held = f.libs().writer();
  auto taken = held.take_library();
  ASSERT_TRUE(taken);
  auto reader = std::async(std::launch::async, [&] { return f.libs().current(); });
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(held.install(taken, root), nullptr);
  EXPECT_EQ(reader.get(), taken);

  held.take_library();
  auto second = std::async(std::launch::async, [&] { return f.libs().current(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  held.unlock();
  EXPECT_EQ(second.get(), nullptr) << "a turn that ends without a library settles the wait too";
}

}  // namespace
}  // namespace tarno::app::library
