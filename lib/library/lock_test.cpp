#include "library/lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/time.h"
#include "library/test_folder.h"

namespace tarno::library {
namespace {

using testing::read_text;
using testing::TestFolder;
using testing::write_text;

std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(base::now().time_since_epoch()).count());
}

LockInfo record_of(std::string computer, std::uint64_t heartbeat_unix, std::uint32_t pid = 4242) {
  return LockInfo{std::move(computer), std::string(32, 'a'), pid, "2.3.0", "2026-01-01T00:00:00.000Z",
                  "2026-01-01T00:00:00.000Z", heartbeat_unix};
}

TEST(LibraryLock, TakeOverRulesAtTheBoundaries) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // lock file content before the acquire
    bool take_over;
    const char* code;  // nullptr: taken
  };
  const std::uint64_t now = now_unix();
  const Case cases[] = {
      {"no file", std::nullopt, false, nullptr},
      {"empty file", "", false, nullptr},
      {"invalid json", "{nope", false, nullptr},
      {"pid out of range", lock_info_to_json(record_of("elsewhere", now)).replace(
                               lock_info_to_json(record_of("elsewhere", now)).find("4242"), 4, "4294967296"),
       false, nullptr},
      {"other computer, 899 s old", lock_info_to_json(record_of("elsewhere", now - 899)), false, "library.locked"},
      {"other computer, 900 s old", lock_info_to_json(record_of("elsewhere", now - 900)), false, nullptr},
      {"other computer, fresh, take over", lock_info_to_json(record_of("elsewhere", now)), true, nullptr},
      {"this computer after a crash", lock_info_to_json(record_of(computer_name(), now)), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    const auto file = dir / "library.lock";
    if (c.content) write_text(file, *c.content);
    auto lock = library_lock_acquire(file, c.take_over, "2.4.0");
    if (c.code) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().code(), c.code);
      EXPECT_EQ(lock.error().holder, (LockHolder{"elsewhere", 4242, false, false}));
      EXPECT_EQ(read_text(file), *c.content);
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
  EXPECT_EQ(text,
            "{\n  \"computer\": \"box\",\n  \"session\": \"" + std::string(32, 'a') +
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
    std::string answer = second ? "taken" : second.error().display() + (second.error().holder.same_computer ? " same" : "") +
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
  EXPECT_EQ(std::string(buf), "library.locked: held by " + computer_name() + " (pid " + std::to_string(::getpid()) +
                                  ") same os");
}

}  // namespace
}  // namespace tarno::library
