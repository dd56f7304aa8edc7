#include "settings/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarno::settings {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope and restores it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDirs, ResolvesFromEnvironment) {
  struct Case {
    const char* name;
    const char* override_dir;
    const char* xdg_data;
    const char* xdg_cache;
    const char* want_data;
    const char* want_cache;
    bool overridden;
  };
  const Case cases[] = {
      {"defaults under home", nullptr, nullptr, nullptr, "/home/u/.local/share/tarnobooks", "/home/u/.cache/tarnobooks",
       false},
      {"xdg folders", nullptr, "/x/data", "/x/cache", "/x/data/tarnobooks", "/x/cache/tarnobooks", false},
      {"relative xdg ignored", nullptr, "rel/data", "rel/cache", "/home/u/.local/share/tarnobooks",
       "/home/u/.cache/tarnobooks", false},
      {"override takes data and caches", "/o/tb", "/x/data", "/x/cache", "/o/tb", "/o/tb/Cache", true},
      {"override trimmed", " \t/o/my tb \n", nullptr, nullptr, "/o/my tb", "/o/my tb/Cache", true},
      {"override trimmed of unicode spaces", "\xC2\xA0/o/tb\xE2\x80\x83", nullptr, nullptr, "/o/tb", "/o/tb/Cache",
       true},
      {"relative override stays relative", " rel/tb ", nullptr, nullptr, "rel/tb", "rel/tb/Cache", true},
      {"empty override ignored", "", nullptr, nullptr, "/home/u/.local/share/tarnobooks", "/home/u/.cache/tarnobooks",
       false},
      {"blank override ignored", " \t\n ", nullptr, "/x/cache", "/home/u/.local/share/tarnobooks",
       "/x/cache/tarnobooks", false},
      {"override not UTF-8 ignored", "/o/\xFF", nullptr, nullptr, "/home/u/.local/share/tarnobooks",
       "/home/u/.cache/tarnobooks", false},
  };
  EnvVar home("HOME", "/home/u");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar o("TARNOBOOKS_DATA_DIR", c.override_dir);
    EnvVar d("XDG_DATA_HOME", c.xdg_data);
    EnvVar k("XDG_CACHE_HOME", c.xdg_cache);
    DataDirs dirs = resolve_data_dirs();
    EXPECT_EQ(dirs.data, fs::path(c.want_data));
    EXPECT_EQ(dirs.cache, fs::path(c.want_cache));
    EXPECT_EQ(dirs.overridden, c.overridden);
  }
}

TEST(DataDirs, EnsurePrivateDirCreatesOwnerOnlyFolderAndRefusesFiles) {
  fs::path root = fs::temp_directory_path() / fmt::format("tb-datadir-{}", ::getpid());
  fs::remove_all(root);
  fs::path dir = root / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that already exists keeps the mode its owner gave it.
  for (auto mode : {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perms::all}) {
    fs::permissions(dir, mode);
    ASSERT_TRUE(ensure_private_dir(dir).has_value());
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, static_cast<unsigned>(mode));
  }

  fs::path file = root / "plain";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto r = ensure_private_dir(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "settings.data_dir");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarno::settings
