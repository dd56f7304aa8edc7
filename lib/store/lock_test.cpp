#include "store/lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/time.h"
#include "store/test_folder.h"

namespace tarno::store {
namespace {

using testing::read_text;
using testing::TestFolder;
using testing::write_text;

std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(base::now().time_since_epoch()).count());
}

LockInfo record_of(std::string computer, std::uint64_t heartbeat_unix, std::uint32_t pid = 4242) {
  return LockInfo{std::move(computer),        std::string(32, 'a'),       pid,           "2.3.0",
                  "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", heartbeat_unix};
}

TEST(LibraryLock, TakeOverRulesAtTheBoundaries) {
  struct Case {
    const char* name;
    // The lock file content before the acquire, made from the current time
    // just before it, so a slow machine cannot age a record past the limit.
    std::function<std::optional<std::string>(std::uint64_t now)> content;
    bool take_over;
    const char* code;  // nullptr: taken
  };
  auto record = [](std::string computer, std::uint64_t age) {
    return [computer, age](std::uint64_t now) -> std::optional<std::string> {
      return lock_info_to_json(record_of(computer, now - age));
    };
  };
  // A second may pass between the record and the acquire: a record made
  // 898 s old is 898 or 899 s old when judged, always under the limit.
  const Case cases[] = {
      {"no file", [](std::uint64_t) { return std::optional<std::string>(); }, false, nullptr},
      {"empty file", [](std::uint64_t) { return std::optional<std::string>(""); }, false, nullptr},
      {"invalid json", [](std::uint64_t) { return std::optional<std::string>("{nope"); }, false, nullptr},
      {"pid out of range",
       [](std::uint64_t now) {
         std::string text = lock_info_to_json(record_of("elsewhere", now));
         return std::optional<std::string>(text.replace(text.find("4242"), 4, "4294967296"));
       },
       false, nullptr},
      {"other computer, just under 900 s old", record("elsewhere", 898), false, "library.locked"},
      {"other computer, 900 s old", record("elsewhere", 900), false, nullptr},
      {"other computer, fresh, take over", record("elsewhere", 0), true, nullptr},
      {"this computer after a crash", record(computer_name(), 0), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    const auto file = dir / "library.lock";
    const std::optional<std::string> content = c.content(now_unix());
    if (content) write_text(file, *content);
    auto lock = library_lock_acquire(file, c.take_over, "2.4.0");
    if (c.code) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().code(), c.code);
      EXPECT_EQ(lock.error().holder, (LockHolder{"elsewhere", 4242, false, false}));
      EXPECT_EQ(read_text(file), *content);
      continue;
    }
    ASSERT_TRUE(lock) << lock.error().display();
    auto stored = lock_info_read(file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (*lock)->info);
    EXPECT_EQ(stored->computer, computer_name());
    EXPECT_EQ(stored->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_NE(stored->session, std::string(32, 'a'));
    lock->reset();
    EXPECT_EQ(read_text(file), "");
    EXPECT_TRUE(std::filesystem::exists(file));
  }
}

TEST(LibraryLock, RecordShape) {
  std::string text = lock_info_to_json(record_of("box", 17));
  EXPECT_EQ(text, "{\n  \"computer\": \"box\",\n  \"session\": \"" + std::string(32, 'a') +
                      "\",\n  \"pid\": 4242,\n  \"app_version\": \"2.3.0\",\n  \"started_at\": "
                      "\"2026-01-01T00:00:00.000Z\",\n  \"heartbeat_at\": \"2026-01-01T00:00:00.000Z\",\n  "
                      "\"heartbeat_unix\": 17\n}");
  EXPECT_EQ(lock_info_parse(text), record_of("box", 17));
  EXPECT_EQ(lock_info_parse(R"({"computer":"x"})"), std::nullopt);
}

// The flock belongs to the open file description; a child process stands in
// for a second application on this computer.
TEST(LibraryLock, AHeldFlockBlocksEvenATakeOver) {
  TestFolder dir;
  const auto file = dir / "library.lock";
  auto first = library_lock_acquire(file, false, "2.4.0");
  ASSERT_TRUE(first);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close((*first)->fd());  // the child must not share the parent's lock
    auto second = library_lock_acquire(file, true, "2.4.0");
    std::string answer = second ? "taken"
                                : second.error().display() + (second.error().holder.same_computer ? " same" : "") +
                                      (second.error().holder.os_lock_held ? " os" : "");
    (void)!::write(pipefd[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  char buf[256] = {};
  ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
  ::close(pipefd[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf),
            "library.locked: held by " + computer_name() + " (pid " + std::to_string(::getpid()) + ") same os");
}

}  // namespace
}  // namespace tarno::store
