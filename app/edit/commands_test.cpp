// The editing commands through their entries against a library the test
// makes: argument and window refusals that change nothing, then edit, undo
// and redo, trash and restore, covers, trash size and emptying.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/edit/commands.h"
#include "app/edit/edit_args.h"
#include "app/edit/embed.h"
#include "app/books/state.h"
#include "edit/embed_after.h"

#include <fstream>
#include <thread>
#include "app/library/library_status.h"
#include "app/library/test_support.h"
#include "edit/cover_test_images.h"
#include "records/book_insert.h"

namespace tarno::app::edit {
namespace {

namespace book = ::tarno::book;
namespace records = ::tarno::records;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using library::testing::Fixture;

struct EditFixture : Fixture {
  fs::path root;
  EditFixture() {
    root = open_library();
    auto held = libs().writer();
    library::library_status_snapshot(libs(), *held);
  }
  ~EditFixture() { settle(); }
  ipc::Answer run(ipc::TestCall& call) {
    for (const auto& row : edit_command_rows())
      if (row.name == call.inv.name) row.entry(std::move(call.inv));
    return call.answer.get();
  }
  ipc::Answer call(const std::string& name, Json body = Json::object(), const std::string& window = "main") {
    ipc::TestCall c(&app, window, name, std::move(body));
    return run(c);
  }
  std::int64_t add_book(const std::string& title, std::int64_t size = 0) {
    book::BookMeta meta;
    meta.title = title;
    auto held = libs().writer();
    auto id = records::book_insert(held->library->writer(), meta, "user", {}, {});
    if (!id) throw std::runtime_error(id.error().display());
    if (size > 0) {
      records::NewFile file;
      file.format = "epub";
      file.path = fmt::format("A/{}/{}.epub", title, title);
      file.sha256 = std::string(64, 'a');
      file.size = size;
      if (!records::file_row_insert(held->library->writer(), *id, file)) throw std::runtime_error("file");
      library::testing::write_file(root / file.path, "book bytes");
    }
    return *id;
  }
  std::string title(std::int64_t id) {
    auto held = libs().writer();
    auto st = held->library->writer().prepare(fmt::format("SELECT title FROM books WHERE id = {}", id));
    (void)st->step();
    return st->column_text(0);
  }
  static Json one(std::int64_t id) {
    return Json{{"query", Json::object()}, {"include", {id}}, {"all", false}, {"exclude", Json::array()}};
  }
};

TEST(EditCommands, RefusalsChangeNothing) {
  EditFixture f;
  const auto id = f.add_book("Kept");
  struct Case {
    const char* name;
    const char* command;
    Json body;
    const char* window;
    std::string message;  // IpcError message, or a fragment of the plain text
    bool plain;
  };
  const std::string long_title(2001, 'x');
  const Case cases[] = {
      {"other window",
       "books_edit",
       {{"selection", EditFixture::one(id)}, {"edit", {{"title", "X"}}}},
       "settings",
       "main window only",
       false},
      {"edit missing", "books_edit", {{"selection", EditFixture::one(id)}}, "main", "missing required key edit", true},
      {"bad role",
       "books_edit",
       {{"selection", EditFixture::one(id)}, {"edit", {{"authors", {{{"name", "A"}, {"role", "boss"}}}}}}},
       "main",
       "unknown variant `boss`",
       true},
      {"rating 256",
       "books_edit",
       {{"selection", EditFixture::one(id)}, {"edit", {{"rating", 256}}}},
       "main",
       "expected u8",
       true},
      {"rating 11",
       "books_edit",
       {{"selection", EditFixture::one(id)}, {"edit", {{"rating", 11}}}},
       "main",
       "rating out of range",
       false},
      {"title too long",
       "books_edit",
       {{"selection", EditFixture::one(id)}, {"edit", {{"title", long_title}}}},
       "main",
       "text too long",
       false},
      {"blank title",
       "books_edit",
       {{"selection", EditFixture::one(id)}, {"edit", {{"title", "  "}}}},
       "main",
       "library.invalid: empty title",
       false},
      {"found over limits",
       "books_edit",
       {{"selection", EditFixture::one(id)},
        {"edit", {{"found", Json::array({{{"addon", "a.b"}, {"fields", {std::string(33, 'f')}}}})}}}},
       "main",
       "too many entries",
       false},
      {"undo from reader", "books_undo", {{"command", nullptr}}, "reader-0123", "main window only", false},
      {"undo negative id", "books_undo", {{"command", -1}}, "main", "expected u64", true},
      {"fit without crop", "books_cover_fit", {{"id", id}}, "main", "missing required key crop", true},
      {"relative cover path",
       "books_cover_from_file",
       {{"id", id}, {"path", "covers/a.jpg"}},
       "main",
       "absolute path expected",
       false},
      {"unknown kind", "books_trash_size", {{"kind", "poem"}}, "main", "poem", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = f.call(c.command, c.body, c.window);
    ASSERT_FALSE(answer.ok) << answer.value.dump();
    if (c.plain) {
      ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
      EXPECT_NE(answer.value.get<std::string>().find(c.message), std::string::npos) << answer.value.dump();
    } else {
      EXPECT_EQ(answer.value.value("message", ""), c.message) << answer.value.dump();
    }
  }
  EXPECT_EQ(f.title(id), "Kept");
  EXPECT_TRUE(f.events("books-changed").empty());
}

TEST(EditCommands, EditUndoRedoMoveBetweenTheLists) {
  EditFixture f;
  const auto a = f.add_book("Alpha");
  const auto b = f.add_book("Beta");
  Json both{{"query", Json::object()}, {"include", {a, b, a}}, {"all", false}, {"exclude", Json::array()}};

  auto edited = f.call("books_edit", {{"selection", both}, {"edit", {{"favourite", true}, {"subtitle", " "}}}});
  ASSERT_TRUE(edited.ok) << edited.value.dump();
  EXPECT_EQ(edited.value["count"], 2);
  const auto command = edited.value["command"].get<std::uint64_t>();
  ASSERT_EQ(f.events("books-changed").size(), 1u);

  auto same = f.call("books_edit", {{"selection", both}, {"edit", {{"favourite", true}}}});
  ASSERT_TRUE(same.ok);
  EXPECT_EQ(same.value, (Json{{"count", 0}})) << "nothing changed, nothing recorded";

  auto titled = f.call("books_edit", {{"selection", EditFixture::one(a)}, {"edit", {{"title", "Gamma"}}}});
  ASSERT_TRUE(titled.ok);
  EXPECT_EQ(f.title(a), "Gamma");

  auto undone = f.call("books_undo", {{"command", nullptr}});
  ASSERT_TRUE(undone.ok) << undone.value.dump();
  EXPECT_EQ(undone.value["outcome"], "undone");
  EXPECT_EQ(undone.value["action"], "edit");
  EXPECT_EQ(undone.value["count"], 1);
  EXPECT_EQ(f.title(a), "Alpha");
  const auto redo_id = undone.value["redo"].get<std::uint64_t>();

  auto redone = f.call("books_redo", {{"command", redo_id}});
  ASSERT_TRUE(redone.ok);
  EXPECT_EQ(redone.value["outcome"], "undone");
  EXPECT_GT(redone.value["undo"].get<std::uint64_t>(), redo_id);
  EXPECT_EQ(f.title(a), "Gamma");
  EXPECT_EQ(f.call("books_redo", Json::object()).value, (Json{{"outcome", "nothing"}}));

  // The favourite edit is older; a later change to one of its books makes it conflict.
  ASSERT_TRUE(f.call("books_edit", {{"selection", EditFixture::one(b)}, {"edit", {{"favourite", false}}}}).ok);
  auto conflict = f.call("books_undo", {{"command", command}});
  ASSERT_TRUE(conflict.ok);
  EXPECT_EQ(conflict.value["outcome"], "conflict");
  EXPECT_EQ(conflict.value["title"], "Beta");
  EXPECT_EQ(f.call("books_undo", {{"command", command}}).value, (Json{{"outcome", "nothing"}}))
      << "a conflicting entry is dropped";
}

TEST(EditCommands, TrashRestoreAndEmptyKeepFilesUntilTheRowsAreGone) {
  EditFixture f;
  const auto a = f.add_book("One", 100);
  const auto b = f.add_book("Two", 50);
  Json both{{"query", Json::object()}, {"include", {a, b}}, {"all", false}, {"exclude", Json::array()}};

  auto trashed = f.call("books_trash", {{"selection", both}});
  ASSERT_TRUE(trashed.ok) << trashed.value.dump();
  EXPECT_EQ(trashed.value["count"], 2);
  EXPECT_EQ(f.call("books_trash_size", {{"kind", nullptr}}).value, (Json{{"books", 2}, {"bytes", 150}}));
  EXPECT_EQ(f.call("books_trash_size", {{"kind", "comic"}}).value, (Json{{"books", 0}, {"bytes", 0}}));

  auto undone = f.call("books_undo", {{"command", trashed.value["command"]}});
  EXPECT_EQ(undone.value["action"], "trash");
  EXPECT_EQ(f.call("books_trash_size", Json::object()).value["books"], 0);

  ASSERT_TRUE(f.call("books_trash", {{"selection", EditFixture::one(a)}}).ok);
  Json in_trash = both;
  in_trash["query"] = Json{{"trash", true}};
  auto restored = f.call("books_restore", {{"selection", in_trash}});
  EXPECT_EQ(restored.value["count"], 1) << "only the trashed book moves";
  ASSERT_TRUE(f.call("books_trash", {{"selection", both}}).ok);

  // A book whose stored path leaves the library stays; the other goes with its file.
  f.sql(fmt::format("UPDATE files SET path = '../outside.epub' WHERE book_id = {}", b));
  auto emptied = f.call("books_empty_trash", {{"kind", "book"}});
  ASSERT_TRUE(emptied.ok) << emptied.value.dump();
  EXPECT_EQ(emptied.value, (Json{{"books", 1}, {"kept", 1}, {"files", 1}, {"bytes", 100}}));
  EXPECT_FALSE(fs::exists(f.root / "A/One/One.epub"));
  EXPECT_FALSE(fs::exists(f.root / "A/One")) << "the emptied folder goes too";
  EXPECT_TRUE(fs::exists(f.root / "A/Two/Two.epub"));
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM books"), 1);
  for (const auto& entry : fs::directory_iterator(f.root / ".tarnobooks"))
    EXPECT_EQ(entry.path().filename().string().rfind("trash-emptying-", 0), std::string::npos) << "no staging left";
}

TEST(EditCommands, CoverBodyHeaderAndPipeline) {
  EditFixture f;
  const auto id = f.add_book("Pictured");
  auto cover_set = [&](std::optional<std::string> header, ipc::Json::value_t, std::string body) {
    ipc::TestCall c(&f.app, "main", "books_cover_set");
    c.inv.body = std::move(body);
    if (header) c.inv.headers.push_back({"x-tb-book", *header});
    return f.run(c);
  };
  auto refused = cover_set(std::nullopt, {}, testing::kPng1x1);
  EXPECT_EQ(refused.value["message"], "book expected");
  auto unsupported = cover_set(std::to_string(id), {}, "GIF89a....");
  EXPECT_EQ(unsupported.value["detail"], "cover_unsupported");
  auto damaged = cover_set(std::to_string(id), {}, "\xFF\xD8\xFF not a picture");
  EXPECT_EQ(damaged.value["detail"], "cover_damaged");
  auto huge = cover_set(std::to_string(id), {}, testing::kPngHuge);
  EXPECT_EQ(huge.value["detail"], "cover_too_many_pixels");
  auto unknown = cover_set("424242", {}, testing::kPng2x1);
  EXPECT_EQ(unknown.value["code"], "not_found");
  ASSERT_FALSE(fs::exists(f.root / ".tarnobooks/covers")) << "no file for a refused picture";

  auto set = cover_set("+" + std::to_string(id), {}, testing::kPng1x1);
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(set.value["count"], 1);
  const std::string key = set.value["cover"];
  EXPECT_TRUE(fs::exists(f.root / ".tarnobooks/covers" / key.substr(0, 2) / (key + ".png")));
  auto again = cover_set(std::to_string(id), {}, testing::kPng1x1);
  EXPECT_EQ(again.value, (Json{{"count", 0}, {"cover", key}}));

  auto fit = f.call("books_cover_fit", {{"id", id}, {"crop", true}});
  EXPECT_EQ(fit.value["count"], 1);
  auto reset = f.call("books_cover_reset", {{"id", id}});
  EXPECT_EQ(reset.value["count"], 1);
  EXPECT_TRUE(fs::exists(f.root / ".tarnobooks/covers" / key.substr(0, 2) / (key + ".png")))
      << "the undo history still names the cover";
  auto undone = f.call("books_undo", Json::object());
  EXPECT_EQ(undone.value["action"], "cover");
  EXPECT_EQ(f.sql_int(fmt::format("SELECT cover = '{}' FROM books WHERE id = {}", key, id)), 1);
  EXPECT_EQ(f.call("books_cover_reset", {{"id", 987654}}).value["code"], "not_found");
}

// Every counter is sent, also at 0; the end time only once the job ended.
TEST(EmbedStatus, CountersAlwaysEndTimeOnlyWhenEnded) {
  books::EmbedMetaStatus running;
  running.total = 4;
  Json j = embed_status_json(running);
  for (const char* key : {"total", "done", "updatedFiles", "updatedBooks", "skippedDrm", "skippedUnsupported",
                          "skippedMissing", "skippedTooLarge", "failed"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j["phase"], "running");
  EXPECT_FALSE(j.contains("endedAt"));
  books::EmbedMetaStatus cancelled = running;
  cancelled.phase = "cancelled";
  cancelled.done = 2;
  cancelled.ended_at = "2026-01-02T03:04:05.006Z";
  j = embed_status_json(cancelled);
  EXPECT_EQ(j["phase"], "cancelled");
  EXPECT_EQ(j["done"], 2);
  EXPECT_EQ(j["endedAt"], "2026-01-02T03:04:05.006Z");
}

TEST(BookHeaderId, DecimalWithOptionalSignOnly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"42 ", std::nullopt},
      {"0x2A", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"4\t2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(book_header_id(c.text), c.id) << c.text;
}

TEST(BookEditValidate, BlankClearsAndLimitsHoldAtTheirEdges) {
  auto request = book_edit_from_value(Json{{"subtitle", " \u00a0"},
                                           {"rating", 0},
                                           {"description", std::string(200000, 'd')},
                                           {"tags", Json(std::vector<std::string>(1000, "t"))},
                                           {"original", {{"title", " "}}}});
  ASSERT_TRUE(request.has_value()) << request.error();
  auto edit = book_edit_validate(*request);
  ASSERT_TRUE(edit.has_value()) << edit.error().message;
  ASSERT_TRUE(edit->subtitle.has_value());
  EXPECT_FALSE(edit->subtitle->has_value()) << "blank clears";
  ASSERT_TRUE(edit->rating.has_value());
  EXPECT_FALSE(edit->rating->has_value()) << "0 clears";
  ASSERT_TRUE(edit->original.has_value());
  EXPECT_FALSE(edit->original->has_value());
  EXPECT_FALSE(edit->title.has_value());

  auto many = book_edit_from_value(Json{{"tags", Json(std::vector<std::string>(1001, "t"))}});
  EXPECT_EQ(book_edit_validate(*many).error().message, "too many entries");
  auto nine = std::vector<EditFound>(9, EditFound{"a.b", {"title"}});
  EXPECT_EQ(edit_found_check(nine), "too many entries");
  EXPECT_EQ(edit_found_check(std::vector<EditFound>(8, EditFound{"a.b", {"title"}})), std::nullopt);
}

}  // namespace
}  // namespace tarno::app::edit

namespace tarno::app::edit {
namespace {

const std::string kFb2 =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">\n<description>\n<title-info>\n"
    "<book-title>Old Title</book-title>\n<lang>en</lang>\n</title-info>\n</description>\n"
    "<body><section><p>Text.</p></section></body>\n</FictionBook>\n";

TEST(EmbedCommands, PlanThenJobWritesTheLibraryTitleIntoTheFile) {
  EditFixture f;
  const auto id = f.add_book("Written Title");
  const std::string relative = "W/written.fb2";
  library::testing::write_file(f.root / relative, kFb2);
  {
    records::NewFile file;
    file.format = "fb2";
    file.path = relative;
    file.sha256 = ::tarno::edit::sha256_hex(kFb2);
    file.size = static_cast<std::int64_t>(kFb2.size());
    auto held = f.libs().writer();
    ASSERT_TRUE(records::file_row_insert(held->library->writer(), id, file));
  }
  const auto pdf = f.add_book("Pdf only");
  {
    records::NewFile file;
    file.format = "pdf";
    file.path = "P/p.pdf";
    file.sha256 = std::string(64, 'b');
    file.size = 1;
    auto held = f.libs().writer();
    ASSERT_TRUE(records::file_row_insert(held->library->writer(), pdf, file));
  }
  f.app.states().add(std::make_shared<books::EmbedMetaState>());
  Json all{{"query", Json::object()}, {"include", Json::array()}, {"all", true}, {"exclude", Json::array()}};

  EXPECT_EQ(f.call("books_embed_plan", {{"selection", all}}, "settings").value["message"], "main window only");
  auto wrong = f.call("books_embed_plan", {{"selection", all}, {"libraryUid", "someone-else"}});
  EXPECT_EQ(wrong.value["message"], "library.invalid: library changed");
  auto plan = f.call("books_embed_plan", {{"selection", all}, {"file", nullptr}, {"libraryUid", nullptr}});
  ASSERT_TRUE(plan.ok) << plan.value.dump();
  EXPECT_EQ(plan.value, (Json{{"totalFiles", 2},
                              {"writableFiles", 1},
                              {"skippedDrm", 0},
                              {"skippedUnsupported", 1},
                              {"skippedMissing", 0}}));

  auto started = f.call("books_embed_metadata", {{"selection", all}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_EQ(started.value["total"], 1);
  Json status;
  for (int i = 0; i < 500; ++i) {
    status = f.call("books_embed_status").value;
    if (status.is_object() && status["phase"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(status["phase"], "done") << status.dump();
  EXPECT_EQ(status["updatedFiles"], 1);
  EXPECT_EQ(status["updatedBooks"], 1);
  EXPECT_EQ(status["skippedUnsupported"], 1);
  EXPECT_TRUE(status.contains("endedAt"));
  std::ifstream in(f.root / relative);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("Written Title"), std::string::npos);
  EXPECT_EQ(f.sql_int(fmt::format("SELECT sha256 = '{}' FROM files WHERE path = '{}'",
                                  ::tarno::edit::sha256_hex(written), relative)),
            1)
      << "the new digest is recorded";

  ASSERT_TRUE(f.call("books_embed_dismiss").ok);
  EXPECT_TRUE(f.call("books_embed_status").value.is_null());
  auto& state = f.app.states().get<books::EmbedMetaState>();
  if (state.job.thread.joinable()) state.job.thread.join();
}

}  // namespace
}  // namespace tarno::app::edit

namespace tarno::app::edit {
namespace {

TEST(EditCommands, RemovingAFormatFileKeepsTheSoleOriginalAndUndoBringsTheFileBack) {
  EditFixture f;
  const auto id = f.add_book("Two", 10);  // A/Two/Two.epub
  records::NewFile pdf;
  pdf.format = "pdf";
  pdf.path = "A/Two/Two.pdf";
  pdf.sha256 = std::string(64, 'c');
  pdf.size = 5;
  std::int64_t pdf_id = 0;
  {
    auto held = f.libs().writer();
    auto inserted = records::file_row_insert(held->library->writer(), id, pdf);
    ASSERT_TRUE(inserted);
    pdf_id = *inserted;
  }
  library::testing::write_file(f.root / pdf.path, "pdf bytes");
  const auto epub_id = f.sql_int(fmt::format("SELECT id FROM files WHERE book_id = {} AND format = 'epub'", id));

  EXPECT_EQ(f.call("files_remove_format", {{"file", 987654}}).value["code"], "not_found");
  auto removed = f.call("files_remove_format", {{"file", pdf_id}});
  ASSERT_TRUE(removed.ok) << removed.value.dump();
  EXPECT_EQ(removed.value["count"], 1);
  EXPECT_FALSE(fs::exists(f.root / pdf.path));
  EXPECT_TRUE(fs::exists(f.root / "A/Two/Two.epub"));
  auto sole = f.call("files_remove_format", {{"file", epub_id}});
  EXPECT_EQ(sole.value["message"], "library.invalid: sole original file");
  EXPECT_TRUE(fs::exists(f.root / "A/Two/Two.epub"));

  auto undone = f.call("books_undo", {{"command", removed.value["command"]}});
  EXPECT_EQ(undone.value["action"], "remove_format");
  EXPECT_TRUE(fs::exists(f.root / pdf.path)) << "the file is back in its place";
  EXPECT_EQ(f.sql_int(fmt::format("SELECT count(*) FROM files WHERE book_id = {}", id)), 2);
}

}  // namespace
}  // namespace tarno::app::edit
