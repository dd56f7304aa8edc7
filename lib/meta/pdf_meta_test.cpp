#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta/pdf_meta.h"

namespace tarno::meta {
namespace {

namespace fs = std::filesystem;

std::string make_pdf(const std::vector<std::string>& bodies, const std::string& trailer_extra) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  return out + "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string text_pdf(const std::string& info) {
  const std::string content = "BT /F1 12 Tf 72 700 Td (A page of ordinary readable text) Tj ET";
  return make_pdf({"<< /Type /Catalog /Pages 2 0 R /Lang (de-DE) >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                   "/Resources << /Font << /F1 6 0 R >> >> >>",
                   "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                   info.empty() ? "<< >>" : info, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                  info.empty() ? "" : "/Info 5 0 R");
}

class PdfMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pdf_meta_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(PdfMetaTest, ReadsTheDocument) {
  std::string authors;
  for (int i = 0; i < 60; ++i) authors += "Al" + std::to_string(i) + ";";
  const std::string info =
      "<< /Title (Microsoft Word - Field Notes.docx) /Author (Ann Lee; Bob Ray; Ann Lee) "
      "/Subject (About birds) /Keywords (Fantasy, fantasy; Maps) >>";
  const ExtractedMeta m = pdf_meta_read(write("book.pdf", text_pdf(info)));
  EXPECT_FALSE(m.failure);
  EXPECT_FALSE(m.is_protected);
  EXPECT_EQ(m.title, "Field Notes");
  ASSERT_EQ(m.authors.size(), 2u);
  EXPECT_EQ(m.authors[0].name, "Ann Lee");
  EXPECT_EQ(m.authors[0].sort, "Lee, Ann");
  EXPECT_EQ(m.description, "About birds");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"Fantasy", "Maps"}));
  EXPECT_EQ(m.languages.size(), 1u);
  EXPECT_EQ(m.text_pdf, true);
  ASSERT_TRUE(m.cover);
  EXPECT_EQ(m.cover->media_type, "image/jpeg");
  EXPECT_TRUE(m.from_file_name.empty());

  const ExtractedMeta many = pdf_meta_read(write("many.pdf", text_pdf("<< /Author (" + authors + ") >>")));
  EXPECT_EQ(many.authors.size(), 50u);

  const ExtractedMeta bare = pdf_meta_read(write("bare.pdf", text_pdf("")));
  EXPECT_FALSE(bare.title);
  EXPECT_TRUE(bare.cover);
  EXPECT_EQ(bare.text_pdf, true);
}

TEST_F(PdfMetaTest, ReportsEveryFailure) {
  const std::string encrypted = make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
       "<< /Filter /Standard /V 1 /R 2 /O (" + std::string(32, 'O') + ") /U (" + std::string(32, 'U') + ") /P -4 >>"},
      "/Encrypt 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  fs::create_directories(dir_ / "folder.pdf");
  const fs::path huge = dir_ / "huge.pdf";
  std::ofstream(huge).close();
  fs::resize_file(huge, 300ull << 20);  // sparse: never parsed
  struct Case {
    const char* name;
    std::string path;
    std::optional<ExtractFailure> failure;
    bool is_protected;
  };
  const std::vector<Case> cases = {
      {"missing", (dir_ / "missing.pdf").string(), ExtractFailure::unreadable, false},
      {"directory", (dir_ / "folder.pdf").string(), ExtractFailure::unreadable, false},
      {"300 MiB", huge.string(), ExtractFailure::too_large, false},
      {"not a pdf", write("text.pdf", "Dear diary, today I wrote no PDF."), ExtractFailure::unreadable, false},
      {"truncated", write("cut.pdf", text_pdf("").substr(0, 90)), ExtractFailure::unreadable, false},
      {"encrypted", write("locked.pdf", encrypted), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractedMeta m = pdf_meta_read(c.path);
    EXPECT_EQ(m.failure, c.failure);
    EXPECT_EQ(m.is_protected, c.is_protected);
    EXPECT_FALSE(m.title);
    EXPECT_FALSE(m.cover);
    EXPECT_FALSE(m.text_pdf);
  }
}

}  // namespace
}  // namespace tarno::meta
