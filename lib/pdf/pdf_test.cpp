#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/meta.h"
#include "pdf/probe.h"
#include "pdf/readout.h"
#include "pdf/text.h"
#include "pdf/thumbnail.h"

// Fontconfig keeps its configuration for the life of the process; the
// renderer's first use of it is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace tarno::pdf {
namespace {

// Builds a PDF from object bodies (object i+1 = bodies[i]) with a correct
// cross-reference table; `trailer_extra` goes into the trailer dictionary.
std::string make_pdf(const std::vector<std::string>& bodies, const std::string& trailer_extra = "") {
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
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string stream_obj(const std::string& dict_extra, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " " + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// One page of `width` x `height` points showing `content`; info dictionary 5.
std::string text_pdf(const std::string& content, const std::string& info = "", const std::string& catalog_extra = "",
                     const std::string& box = "0 0 612 792") {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
      stream_obj("", content),
      info.empty() ? "<< >>" : info,
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  return make_pdf(bodies, info.empty() ? "" : "/Info 5 0 R");
}

std::string deflate(const std::string& data) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(n);
  return out;
}

const std::string kText = "BT /F1 12 Tf 72 700 Td (The quick brown fox jumps over the lazy dog) Tj ET";

TEST(PdfText, DecodesStringForms) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"utf16be", std::string("\xFE\xFF\x00\x41\x00\xE9", 6), "A\xC3\xA9"},
      {"utf16le", std::string("\xFF\xFE\x41\x00", 4), "A"},
      {"lone high surrogate", std::string("\xFE\xFF\xD8\x00\x00\x41", 6),
       "\xEF\xBF\xBD"
       "A"},
      {"bom only", std::string("\xFE\xFF", 2), ""},
      {"odd byte ignored", std::string("\xFE\xFF\x00\x42\x00", 5), "B"},
      {"utf8 bom invalid",
       "\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD"},
      {"plain utf8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"pdfdoc ligatures", "\x93\x94", "\xEF\xAC\x81\xEF\xAC\x82"},
      {"pdfdoc euro and latin", "\xA0\xE9", "\xE2\x82\xAC\xC3\xA9"},
      {"ascii", "Plain", "Plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pdf_text_decode(c.raw), c.want);
  }
}

TEST(PdfText, CleansInvisibleAndSpace) {
  EXPECT_EQ(pdf_text_clean("  Two\xC2\xA0Words\xE2\x80\x8B", 300), "Two Words");
  EXPECT_EQ(pdf_text_clean("a\x01\t\n b", 10), "a b");
  EXPECT_EQ(pdf_text_clean("abc def", 4), "abc");
  EXPECT_EQ(pdf_text_clean("abcdef", 3), "abc");
}

TEST(PdfMeta, TitleRules) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"word prefix and extension", "Microsoft Word - Chapter 3.docx", "Chapter 3"},
      {"upper-case prefix", "MICROSOFT EXCEL - Q1", "Q1"},
      {"repeated prefixes", "Microsoft Word - Microsoft Excel - Budget", "Budget"},
      {"prefix alone", "Microsoft Word - ", "Microsoft Word -"},
      {"numbered placeholder", "Microsoft PowerPoint - Presentation1", std::nullopt},
      {"placeholder phrase", "Untitled Presentation", std::nullopt},
      {"cyrillic placeholder",
       "\xD0\x91\xD0\xB5\xD0\xB7 \xD0\xBD\xD0\xB0\xD0\xB7\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F", std::nullopt},
      {"extension only", ".pdf", ".pdf"},
      {"two extensions", "Thesis.tex.pdf", "Thesis"},
      {"no letter", "2021-05-04", std::nullopt},
      {"no letter dashes", "--- 17 ---", std::nullopt},
      {"document1", "Document1", std::nullopt},
      {"img", "IMG_0042", std::nullopt},
      {"scan", "scan 003", std::nullopt},
      {"slide", "Slide #2", std::nullopt},
      {"dsc", "DSC-1234", std::nullopt},
      {"documentation stays", "Documentation", "Documentation"},
      {"page 3a stays", "Page 3a", "Page 3a"},
      {"scan- stays", "Scan-", "Scan-"},
      {"bom only", std::string("\xFE\xFF", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pdf_title_from(c.raw), c.want);
  }
  const std::string long_title(301, 'x');
  EXPECT_EQ(pdf_title_from(long_title)->size(), 300u);
}

TEST(PdfMeta, AuthorsKeywordsLanguage) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pdf_authors_from("Smith; Jones; Smith"), (V{"Smith", "Jones"}));
  EXPECT_EQ(pdf_authors_from("Tom & Jerry"), (V{"Tom", "Jerry"}));
  EXPECT_EQ(pdf_authors_from("Tom&Jerry"), (V{"Tom&Jerry"}));
  EXPECT_EQ(pdf_authors_from("User"), V{});
  EXPECT_EQ(pdf_authors_from("Ann; ; Bob"), (V{"Ann", "Bob"}));
  EXPECT_EQ(pdf_authors_from("Smith, John"), (V{"Smith, John"}));
  EXPECT_EQ(pdf_keywords_from("a,b;c, ,a"), (V{"a", "b", "c"}));
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "k" + std::to_string(i) + ",";
  const V many = pdf_keywords_from(seventy);
  ASSERT_EQ(many.size(), 64u);
  EXPECT_EQ(many.back(), "k63");
  EXPECT_EQ(pdf_language_from("EN-us"), "en-us");
  EXPECT_EQ(pdf_language_from("de-DE"), "de-de");
  EXPECT_EQ(pdf_language_from("de DE"), std::nullopt);
  EXPECT_EQ(pdf_language_from("en_US"), std::nullopt);
  EXPECT_EQ(pdf_language_from("1en"), std::nullopt);
}

TEST(PdfThumbnail, PlansPixelSize) {
  struct Case {
    const char* name;
    BoxSize page;
    std::uint32_t size;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> want;
  };
  const std::vector<Case> cases = {
      {"us letter", {612, 792}, 600, std::pair{600u, 776u}},
      {"a4 landscape", {841.89f, 595.28f}, 600, std::pair{600u, 424u}},
      {"small page capped at 3x", {100, 50}, 600, std::pair{300u, 150u}},
      {"size below 64", {100, 50}, 10, std::pair{64u, 32u}},
      {"half a point wide", page_box_size(Box{0, 0, 0.5, 100}, Box{0, 0, 0.5, 100}, 0), 600, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = thumbnail_plan(c.page, 25'000'000, c.size);
    ASSERT_EQ(plan.has_value(), c.want.has_value());
    if (plan) {
      EXPECT_EQ(std::pair(plan->width, plan->height), *c.want);
    }
  }
  const BoxSize a4 = page_box_size(Box{0, 0, 612, 792}, Box{10, 0, 10, 792}, 0);
  EXPECT_EQ(thumbnail_plan(a4, 25'000'000, 600)->height, 849u);
  const BoxSize turned = page_box_size(Box{0, 0, 612, 792}, Box{0, 0, 612, 792}, 90);
  EXPECT_FLOAT_EQ(turned.width, 792);
  EXPECT_FALSE(thumbnail_plan({612, 792}, 1000, 600).has_value());
}

TEST(PdfProbe, SamplesAndClassifies) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(probe_sample_pages(100), (V{0, 24, 49, 74, 99}));
  EXPECT_EQ(probe_sample_pages(3), (V{0, 1, 2}));
  EXPECT_EQ(probe_sample_pages(0), V{});
  struct Case {
    const char* name;
    ProbeTotals totals;
    PdfTextKind want;
  };
  const std::vector<Case> cases = {
      {"no pages", {}, PdfTextKind::scanned},
      {"ocr layer", {0, 0, 10'000, 5, 5}, PdfTextKind::scanned_with_text},
      {"page numbers only", {5, 0, 0, 5, 5}, PdfTextKind::scanned},
      {"scans with captions", {150, 0, 0, 5, 5}, PdfTextKind::scanned},
      {"garbled", {7'000, 3'000, 0, 5, 0}, PdfTextKind::garbled_text},
      {"a quarter undecodable", {7'500, 2'500, 0, 5, 0}, PdfTextKind::text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_classify(c.totals), c.want);
  }
}

TEST(PdfLoad, RefusesFilterChainsAndBombs) {
  PdfLimits small;
  small.max_inflated_stream_bytes = 1000;
  struct Case {
    const char* name;
    std::string stream;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"flate then dct", stream_obj("/Filter [/FlateDecode /DCTDecode]", deflate("x")), false},
      {"flate then flate", stream_obj("/Filter [/FlateDecode /FlateDecode]", deflate("x")), true},
      {"lzw then dct", stream_obj("/Filter [/LZWDecode /DCTDecode]", "x"), true},
      {"three filters", stream_obj("/Filter [/AHx /A85 /DCT]", "x"), true},
      {"single lzw", stream_obj("/Filter /LZWDecode", "garbage"), false},
      {"exactly the limit", stream_obj("/Filter /FlateDecode", deflate(std::string(1000, 'a'))), false},
      {"one byte more", stream_obj("/Filter /FlateDecode", deflate(std::string(1001, 'a'))), true},
      {"raw deflate measured", stream_obj("/Filter /FlateDecode", deflate(std::string(5000, 'a')).substr(2)), true},
      {"indirect length", "<< /Length 9 0 R /Filter /Fl >>\nstream\n" + deflate(std::string(5000, 'b')) + "\nendstream",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::prescan_refuses("1 0 obj\n" + c.stream + "\nendobj\n", small.max_inflated_stream_bytes),
              c.refused);
  }
  // The same bomb hidden behind a stream keyword the pre-scan cannot see is
  // still caught by the scan of the parser's objects.
  const std::string bomb = deflate(std::string(5000, 'c'));
  std::string pdf = text_pdf(kText);
  EXPECT_TRUE(std::holds_alternative<PdfDocument>(pdf_load(pdf, small)));
  const auto too_big = pdf_load(text_pdf(kText, stream_obj("/Filter /FlateDecode", bomb)), small);
  ASSERT_TRUE(std::holds_alternative<PdfError>(too_big));
  EXPECT_EQ(std::get<PdfError>(too_big).kind, PdfErrorKind::too_large);
}

PdfErrorKind load_error(const std::string& bytes, const PdfLimits& limits = {}) {
  const auto r = pdf_load(bytes, limits);
  if (!std::holds_alternative<PdfError>(r)) return PdfErrorKind::write;  // "not an error"
  return std::get<PdfError>(r).kind;
}

std::string encrypted_pdf() {
  const std::string o(32, 'O');
  const std::string u(32, 'U');
  return make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                   "<< /Filter /Standard /V 1 /R 2 /O (" + o + ") /U (" + u + ") /P -4 >>"},
                  "/Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]");
}

TEST(PdfLoad, AnswersEachOutcome) {
  PdfLimits limits;
  const std::string good = text_pdf(kText);
  limits.max_file_bytes = good.size();
  EXPECT_TRUE(std::holds_alternative<PdfDocument>(pdf_load(good, limits)));
  limits.max_file_bytes = good.size() - 1;
  EXPECT_EQ(load_error(good, limits), PdfErrorKind::too_large);
  EXPECT_EQ(load_error("not a pdf at all"), PdfErrorKind::invalid);
  EXPECT_EQ(load_error(""), PdfErrorKind::invalid);
  EXPECT_EQ(load_error(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})),
            PdfErrorKind::invalid);
  EXPECT_TRUE(std::holds_alternative<PdfEncrypted>(pdf_load(encrypted_pdf(), {})));
  PdfLimits one_page;
  one_page.max_pages = 0;
  EXPECT_EQ(load_error(good, one_page), PdfErrorKind::too_large);
}

TEST(PdfRead, ReadsInfoKindAndFirstPage) {
  const std::string info =
      "<< /Title (Microsoft Word - Field Notes.docx) /Author (Ann Lee; Bob Ray; Ann Lee) "
      "/Subject (About birds) /Keywords (birds, notes) >>";
  const std::string pdf = text_pdf(kText, info, "/Lang (EN-gb)");
  for (const bool isolated : {false, true}) {
    SCOPED_TRACE(isolated ? "child process" : "in process");
    const PdfReadResult r = isolated ? pdf_read_isolated(pdf, {}) : pdf_read_in_process(pdf, {});
    ASSERT_TRUE(std::holds_alternative<PdfReadout>(r));
    const PdfReadout& out = std::get<PdfReadout>(r);
    EXPECT_EQ(out.meta.title, "Field Notes");
    EXPECT_EQ(out.meta.authors, (std::vector<std::string>{"Ann Lee", "Bob Ray"}));
    EXPECT_EQ(out.meta.subject, "About birds");
    EXPECT_EQ(out.meta.keywords, (std::vector<std::string>{"birds", "notes"}));
    EXPECT_EQ(out.meta.language, "en-gb");
    EXPECT_EQ(out.kind, PdfTextKind::text);
    ASSERT_TRUE(out.first_page_jpeg.has_value());
    EXPECT_EQ(out.first_page_jpeg->substr(0, 3), "\xFF\xD8\xFF");
  }
}

TEST(PdfRead, ClassifiesInvisibleTextAndEmptyPages) {
  struct Case {
    const char* name;
    std::string content;
    PdfTextKind want;
  };
  const std::vector<Case> cases = {
      {"visible text", kText, PdfTextKind::text},
      {"invisible layer", "BT 3 Tr /F1 12 Tf 72 700 Td (The quick brown fox jumps) Tj ET",
       PdfTextKind::scanned_with_text},
      {"no text", "0 0 m 100 100 l S", PdfTextKind::scanned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfReadResult r = pdf_read_in_process(text_pdf(c.content), {});
    ASSERT_TRUE(std::holds_alternative<PdfReadout>(r));
    EXPECT_EQ(std::get<PdfReadout>(r).kind, c.want);
    EXPECT_EQ(std::get<PdfReadout>(r).meta, PdfMetadata{});
  }
}

TEST(PdfRead, DamagedAndEncryptedFilesInAChild) {
  const std::string good = text_pdf(kText);
  struct Case {
    const char* name;
    std::string bytes;
    bool encrypted;
  };
  const std::vector<Case> cases = {
      {"random bytes", std::string(4096, '\x7F'), false},
      {"header only", "%PDF-1.7\n", false},
      {"truncated", good.substr(0, 120), false},
      {"encrypted", encrypted_pdf(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfReadResult r = pdf_read_isolated(c.bytes, {});
    if (c.encrypted) {
      EXPECT_TRUE(std::holds_alternative<PdfEncrypted>(r));
    } else {
      ASSERT_TRUE(std::holds_alternative<PdfError>(r));
      EXPECT_EQ(std::get<PdfError>(r).kind, PdfErrorKind::invalid);
    }
  }
  PdfLimits tiny;
  tiny.max_file_bytes = 10;
  const PdfReadResult big = pdf_read_isolated(good, tiny);
  ASSERT_TRUE(std::holds_alternative<PdfError>(big));
  EXPECT_EQ(std::get<PdfError>(big).kind, PdfErrorKind::too_large);
}

TEST(PdfRead, ChildPastItsDeadlineIsTooLarge) {
  IsolationLimits hurry;
  hurry.timeout = std::chrono::milliseconds(0);
  const PdfReadResult r = pdf_read_isolated(text_pdf(kText), {}, hurry);
  ASSERT_TRUE(std::holds_alternative<PdfError>(r));
  EXPECT_EQ(std::get<PdfError>(r).kind, PdfErrorKind::too_large);
}

}  // namespace
}  // namespace tarno::pdf
