#include "backup/set_aside.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "store/fsutil.h"

namespace tarno::backup {
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

std::int64_t mtime_ms(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

class SetAsideTest : public ::testing::Test {
 protected:
  fs::path root() { return fixture.library().root; }
  void put(const std::string& relative, const std::string& text) { testing::write_text(root() / relative, text); }
  std::int64_t rows() { return fixture.scalar("SELECT count(*) FROM aside"); }
  LibraryFixture fixture;
};

TEST_F(SetAsideTest, OutcomesByWhatIsAtThePath) {
  const std::string content = "book content";
  const std::string sha = sha256_file(([&] {
                            put("probe", content);
                            return root() / "probe";
                          })())
                              ->sha256;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // builds what stands at the path
    std::int64_t size;
    bool same_time;
    std::string sha;
    SetAsideOutcome want;
  };
  const auto file = [&](const fs::path& p) { testing::write_text(p, content); };
  const std::vector<Case> cases = {
      {"same size and time", file, 12, true, "not-checked", SetAsideOutcome::set_aside},
      {"other time, same hash", file, 12, false, sha, SetAsideOutcome::set_aside},
      {"other time, other hash", file, 12, false, std::string(64, '0'), SetAsideOutcome::kept},
      {"other size", file, 13, true, sha, SetAsideOutcome::kept},
      {"nothing there", [](const fs::path&) {}, 12, true, sha, SetAsideOutcome::gone},
      {"empty folder", [](const fs::path& p) { fs::create_directories(p); }, 12, true, sha, SetAsideOutcome::kept},
      {"symbolic link",
       [&](const fs::path& p) {
         fs::create_directories(p.parent_path());
         fs::create_symlink(root() / "probe", p);
       },
       12, true, sha, SetAsideOutcome::kept},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = fmt::format("Author{}/Title.epub", n++);
    const fs::path home = root() / relative;
    c.make(home);
    const std::int64_t time = fs::exists(home) ? mtime_ms(home) + (c.same_time ? 0 : 5) : 0;
    const std::int64_t before = rows();
    AsideGuard guard(root());
    auto got = file_set_aside(guard, fixture.db(), relative, c.size, time, c.sha);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.want);
    if (c.want == SetAsideOutcome::set_aside) {
      ASSERT_EQ(guard.entries().size(), 1u);
      EXPECT_FALSE(fs::exists(home));
      EXPECT_TRUE(guard.entries()[0].temp_name.starts_with(fmt::format("Author{}/.tarnobooks-tmp-aside-", n - 1)));
      EXPECT_TRUE(guard.entries()[0].temp_name.ends_with(".partial"));
      EXPECT_EQ(rows(), before + 1);
      aside_put_back(std::move(guard), fixture.db());
      EXPECT_TRUE(fs::exists(home));
      EXPECT_EQ(rows(), before);
    } else {
      EXPECT_TRUE(guard.entries().empty());
      EXPECT_EQ(rows(), before);
    }
  }
}

TEST_F(SetAsideTest, DiscardDropAndRootFiles) {
  put("a.epub", "aaa");
  put("B/b.epub", "bbb");
  put("C/c.epub", "ccc");
  {
    AsideGuard guard(root());
    ASSERT_EQ(file_set_aside(guard, fixture.db(), "a.epub", 3, mtime_ms(root() / "a.epub"), "").value(),
              SetAsideOutcome::set_aside);
    ASSERT_EQ(file_set_aside(guard, fixture.db(), "B/b.epub", 3, mtime_ms(root() / "B/b.epub"), "").value(),
              SetAsideOutcome::set_aside);
    EXPECT_EQ(guard.entries()[0].temp_name.find('/'), std::string::npos);
    fs::remove(guard.entries()[1].temporary);  // gone behind our back: the row still goes
    aside_discard(std::move(guard), fixture.db());
  }
  EXPECT_FALSE(fs::exists(root() / "a.epub"));
  EXPECT_EQ(rows(), 0);
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tarnobooks-tmp-aside-"));
  }
  {
    AsideGuard guard(root());
    ASSERT_EQ(file_set_aside(guard, fixture.db(), "C/c.epub", 3, mtime_ms(root() / "C/c.epub"), "").value(),
              SetAsideOutcome::set_aside);
    EXPECT_FALSE(fs::exists(root() / "C/c.epub"));
  }  // dropped without a verdict: the file comes back, the row waits for the recovery
  EXPECT_EQ(testing::read_text(root() / "C/c.epub"), "ccc");
  EXPECT_EQ(rows(), 1);

  AsideGuard guard(root());
  auto unsafe = file_set_aside(guard, fixture.db(), "../outside.epub", 3, 0, "");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().kind, LibraryErrorKind::invalid);
}

// A file put at the home path while ours waited is never overwritten, by the
// put-back or by a guard dropped without a verdict; ours keeps its row.
TEST_F(SetAsideTest, PuttingBackNeverReplacesANewFile) {
  struct Case {
    std::string name;
    bool drop_guard;
  };
  const std::vector<Case> cases = {{"aside_put_back", false}, {"guard dropped", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = fmt::format("Taken{}/Title.epub", n++);
    put(relative, "ours");
    const std::int64_t before = rows();
    fs::path temporary;
    {
      AsideGuard guard(root());
      ASSERT_EQ(file_set_aside(guard, fixture.db(), relative, 4, mtime_ms(root() / relative), "").value(),
                SetAsideOutcome::set_aside);
      temporary = guard.entries()[0].temporary;
      put(relative, "someone else's");
      if (!c.drop_guard) aside_put_back(std::move(guard), fixture.db());
    }
    EXPECT_EQ(testing::read_text(root() / relative), "someone else's");
    EXPECT_EQ(testing::read_text(temporary), "ours");
    EXPECT_EQ(rows(), before + 1);
  }
}

}  // namespace
}  // namespace tarno::backup
