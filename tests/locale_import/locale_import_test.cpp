#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ipc/app.h"
#include "app/library/import_status.h"
#include "app/library/state.h"
#include "opening/store_open.h"
#include "platform/headless_shell.h"
#include "reader/test_zip.h"
#include "settings/settings_store.h"
#include "app/shell/assembly.h"
#include "app/shell/dispatch.h"

namespace tarno::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kContainer =
    "<?xml version='1.0'?><container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
    "<rootfile full-path='content.opf' media-type='application/oebps-package+xml'/></rootfiles></container>";

void write_book(const fs::path& path, const std::string& title, const std::string& index) {
  const std::string opf =
      "<?xml version='1.0'?><package xmlns='http://www.idpf.org/2007/opf' version='2.0'>"
      "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>" +
      title +
      "</dc:title><dc:creator>Ann Author</dc:creator><meta name='calibre:series' content='Saga'/>"
      "<meta name='calibre:series_index' content='" +
      index +
      "'/></metadata>"
      "<manifest><item id='c' href='c.xhtml' media-type='application/xhtml+xml'/></manifest>"
      "<spine><itemref idref='c'/></spine></package>";
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(reader::testing::write_zip(path, {{"mimetype", "application/epub+zip"},
                                                {"META-INF/container.xml", kContainer},
                                                {"content.opf", opf},
                                                {"c.xhtml", "<html><body><p>x</p></body></html>"}}));
}

// A locale that writes 2.5 as "2,5": one that is installed, or one made into
// `folder` with localedef (found through LOCPATH). Empty when neither works.
std::string comma_locale(const fs::path& folder) {
  for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name)) {
      std::setlocale(LC_ALL, "C");
      return name;
    }
  }
  fs::create_directories(folder);
  std::string cmd = fmt::format("localedef -i ru_RU -f UTF-8 '{}/ru_RU.UTF-8' >/dev/null 2>&1", folder.string());
  if (std::system(cmd.c_str()) > 1) return {};  // 1: made, with warnings
  ::setenv("LOCPATH", folder.c_str(), 1);
  bool usable = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
  std::setlocale(LC_ALL, "C");
  return usable ? "ru_RU.UTF-8" : "";
}

template <class F>
bool wait_until(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The child: takes its locale from the environment as GTK does, starts the
// application's states and set-up (which opens the library the settings
// name), imports `book` through the import command and waits for the job.
[[noreturn]] void import_in_child(const std::string& locale, const fs::path& book) {
  ::setenv("LC_ALL", locale.c_str(), 1);
  std::setlocale(LC_ALL, "");
  if (std::localeconv()->decimal_point != std::string(",")) ::_exit(10);
  static platform::HeadlessShell headless;
  headless.set_window("main", {});
  static ipc::App app(headless);
  shell::register_states(app);
  shell::run_setup(app);
  auto& libs = app.states().get<library::LibraryState>();
  if (!wait_until([&] { return libs.current() != nullptr; })) ::_exit(11);
  std::promise<bool> answered;
  ipc::Invocation inv;
  inv.app = &app;
  inv.window = "main";
  inv.name = "library_import";
  inv.body = Json{{"paths", {book.string()}}};
  inv.responder = ipc::Responder([&answered](bool ok, Json) { answered.set_value(ok); });
  shell::handle_command(std::move(inv));
  if (!answered.get_future().get()) ::_exit(12);
  auto& imports = app.states().get<library::ImportState>();
  if (!wait_until([&] { return library::import_status_snapshot(imports).state == library::ImportPhase::finished; }))
    ::_exit(13);
  shell::on_exit(app);
  std::fflush(nullptr);
  ::_exit(0);
}

TEST(LocaleImport, SeriesNumbersKeepTheirFractionUnderACommaDecimalLocale) {
  std::string pattern = (fs::temp_directory_path() / "tb-locale-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string locale = comma_locale(dir / "locales");
  if (locale.empty()) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no comma-decimal locale installed and localedef could not make one";
  }
  const fs::path root = dir / "Lib";
  ASSERT_TRUE(
      ::tarno::opening::library_create_at(root, {"test"}, ::tarno::store::LibraryNames{"Unknown", "Untitled"}, false));
  settings::AppSettings s;
  s.library_path = root;
  {
    std::lock_guard lock(settings::settings_lock());
    ASSERT_TRUE(settings::settings_save(dir / "data", s));
  }
  ASSERT_NO_FATAL_FAILURE(write_book(dir / "in" / "half.epub", "Half Way", "2.5"));
  ::setenv("TARNOBOOKS_DATA_DIR", (dir / "data").c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) import_in_child(locale, dir / "in" / "half.epub");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: locale not active, 11: no library, 12: refused, 13: not finished";

  auto lib = ::tarno::opening::library_store_open(root, {"test"}, std::nullopt);
  ASSERT_TRUE(lib) << lib.error().display();
  auto st = (*lib)->writer().prepare(
      "SELECT b.title, bs.idx, f.path FROM books b JOIN book_series bs ON bs.book_id = b.id "
      "JOIN files f ON f.book_id = b.id");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false)) << "the book was not imported with its series";
  EXPECT_EQ(st->column_text(0), "Half Way");
  EXPECT_EQ(st->column_double(1), 2.5) << "filed as " << st->column_text(2);
  lib->reset();  // closed before its folder goes
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarno::app
