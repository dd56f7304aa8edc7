#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/library/test_support.h"
#include "app/shell/assembly.h"

namespace tarno::app::shell {
namespace {

namespace fs = std::filesystem;

std::optional<std::uintmax_t> size_of(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

TEST(Exit, CheckpointsTheOpenLibraryAndResetsItsPhase) {
  library::testing::Fixture f;
  fs::path root = f.open_library();
  f.sql("CREATE TABLE exit_probe(x); INSERT INTO exit_probe VALUES (1), (2), (3);");
  fs::path wal = root / ".tarnobooks" / "library.sqlite-wal";
  ASSERT_GT(size_of(wal).value_or(0), 0u) << "the writes wait in the write-ahead log";

  on_exit(f.app);

  EXPECT_EQ(size_of(wal).value_or(0), 0u) << "folded into the database and truncated";
  auto held = f.libs().writer();
  EXPECT_EQ(held->phase.phase, library::LibraryPhase::opening);
  EXPECT_FALSE(held->phase.error.has_value());
  EXPECT_EQ(f.libs().status().phase, library::LibraryPhase::opening);
  ASSERT_NE(held->library, nullptr) << "the library stays installed until the process ends";
}

TEST(Exit, NothingToCheckpointWithoutALibrary) {
  library::testing::Fixture f;
  {
    auto held = f.libs().writer();
    library::PhaseRecord failed;
    failed.phase = library::LibraryPhase::failed;
    failed.error = ipc::IpcError{ipc::IpcErrorCode::internal, "earlier failure", std::nullopt};
    held.set_phase(std::move(failed));
  }
  on_exit(f.app);
  auto held = f.libs().writer();
  EXPECT_EQ(held->library, nullptr);
  EXPECT_EQ(held->phase.phase, library::LibraryPhase::opening);
  EXPECT_FALSE(held->phase.error.has_value()) << "the message text is dropped";
}

}  // namespace
}  // namespace tarno::app::shell
