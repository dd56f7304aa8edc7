#include "app/ipc/ipc_error.h"

#include <set>

#include <gtest/gtest.h>

namespace tarno::app::ipc {
namespace {

TEST(IpcError, LibraryCodesMapToClassAndReason) {
  struct Case {
    const char* code;
    const char* klass;
    const char* detail;  // nullptr = no "detail" member
  };
  const Case cases[] = {
      {"library.not_found", "not_found", "library_not_found"},
      {"library.not_a_library", "not_found", "library_not_a_library"},
      {"library.not_empty", "conflict", "library_not_empty"},
      {"library.locked", "conflict", "library_locked"},
      {"library.read_only", "read_only", "library_read_only"},
      {"library.newer_version", "read_only", "library_newer_version"},
      {"library.corrupt", "internal", "library_corrupt"},
      {"library.foreign", "invalid_request", "library_foreign"},
      {"library.disk_full", "disk_full", nullptr},
      {"library.io", "internal", "library_io"},
      {"library.backup_not_found", "not_found", "library_backup_not_found"},
      {"library.book_not_found", "not_found", nullptr},
      {"library.invalid", "invalid_request", nullptr},
      {"library.busy", "conflict", nullptr},
      {"library.cover_too_big", "invalid_request", "cover_too_big"},
      {"library.cover_unsupported", "invalid_request", "cover_unsupported"},
      {"library.cover_damaged", "invalid_request", "cover_damaged"},
      {"library.cover_too_many_pixels", "invalid_request", "cover_too_many_pixels"},
      {"export.inside_library", "invalid_request", "export_inside_library"},
      {"export.not_a_folder", "invalid_request", "export_not_a_folder"},
      {"export.folder_gone", "not_found", "export_folder_gone"},
      {"export.path_too_long", "invalid_request", "export_path_too_long"},
      {"export.disk_full", "disk_full", nullptr},
      {"export.denied", "read_only", nullptr},
      {"library.internal", "internal", nullptr},
      {"library.convert_no_source", "internal", nullptr},
      {"export.missing", "internal", nullptr},
      {"export.too_large", "internal", nullptr},
      {"export.write_failed", "internal", nullptr},
      {"export.library_changed", "internal", nullptr},
      {"calibre-ebook-convert exited with 1", "internal", nullptr},  // a converter's own code
      {"Library.Locked", "internal", nullptr},                       // keyed by exact text
      {"", "internal", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Json value = ipc_error_from_library(c.code, "display text");
    EXPECT_EQ(value["code"], c.klass);
    EXPECT_EQ(value["message"], "display text");
    if (c.detail) {
      EXPECT_EQ(value["detail"], c.detail);
    } else {
      EXPECT_FALSE(value.contains("detail")) << value.dump();
    }
  }
}

TEST(IpcError, LockedLibraryKeepsItsDisplayText) {
  IpcError e = ipc_error_from_library(base::Error{"library.locked", "library.locked: held by desk (pid 42)"});
  EXPECT_EQ(ipc_error_text(e),
            R"x({"code":"conflict","message":"library.locked: held by desk (pid 42)","detail":"library_locked"})x");
}

TEST(IpcError, EveryReasonWritesOneWordThroughBothWriters) {
  std::set<std::string_view> words;
  for (std::size_t i = 0; i < kIpcErrorDetailCount; ++i) {
    auto detail = static_cast<IpcErrorDetail>(i);
    std::string_view word = detail_word(detail);
    SCOPED_TRACE(std::string(word));
    EXPECT_TRUE(words.insert(word).second);
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    EXPECT_EQ(Json(detail).dump(), detail_text(detail));
    EXPECT_EQ(detail_from_word(word), detail);
  }
  EXPECT_EQ(detail_word(IpcErrorDetail::DataDirUnavailable), "data_dir_unavailable");
  EXPECT_EQ(detail_word(IpcErrorDetail::LibraryNotOpen), "library_not_open");
  EXPECT_EQ(detail_word(IpcErrorDetail::KindleNotReady), "kindle_not_ready");
  EXPECT_EQ(detail_word(IpcErrorDetail::AdoptRunning), "adopt_running");
  EXPECT_FALSE(detail_from_word("no_such_reason").has_value());
}

TEST(IpcError, ValueAndTextFormsAgree) {
  struct Case {
    const char* name;
    IpcError error;
    const char* text;
  };
  const Case cases[] = {
      {"with reason",
       {IpcErrorCode::internal, "gone", IpcErrorDetail::DataDirUnavailable},
       R"({"code":"internal","message":"gone","detail":"data_dir_unavailable"})"},
      {"without reason",
       {IpcErrorCode::invalid_request, "main window only", std::nullopt},
       R"({"code":"invalid_request","message":"main window only"})"},
      {"quotes escaped",
       {IpcErrorCode::read_only, "a \"b\"\n", std::nullopt},
       R"({"code":"read_only","message":"a \"b\"\n"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ipc_error_text(c.error), c.text);
    EXPECT_EQ(Json::parse(ipc_error_text(c.error)), Json(c.error));
  }
}

TEST(IpcError, CommandAnswerMembersAreNullWhenAbsent) {
  Json record = Json::object();
  ipc_error_serialize_entry(record, "error", std::nullopt);
  ipc_error_serialize_entry(record, "failure", IpcError{IpcErrorCode::disk_full, "full", std::nullopt});
  EXPECT_EQ(record.dump(), R"({"error":null,"failure":{"code":"disk_full","message":"full"}})");
}

}  // namespace
}  // namespace tarno::app::ipc
