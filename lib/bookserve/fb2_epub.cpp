#include "bookserve/fb2_epub.h"

#include <map>
#include <string>

#include <fmt/format.h>
#include "zip/handle.h"

#include "bookserve/book_names.h"
#include "fb2/model.h"
#include "fb2/repair.h"

namespace tarno::bookserve {
namespace {

using fb2::Fb2Element;
using fb2::Fb2Node;

struct TagMap {
  std::string_view fb2;
  std::string_view html;
};

// FB2 elements and the XHTML element each becomes; others are unwrapped.
constexpr TagMap kTags[] = {
    {"p", "p"},
    {"emphasis", "em"},
    {"strong", "strong"},
    {"strikethrough", "s"},
    {"sub", "sub"},
    {"sup", "sup"},
    {"code", "code"},
    {"subtitle", "h3"},
    {"title", "div"},
    {"epigraph", "blockquote"},
    {"cite", "blockquote"},
    {"poem", "div"},
    {"stanza", "div"},
    {"v", "p"},
    {"text-author", "p"},
    {"section", "div"},
    {"table", "table"},
    {"tr", "tr"},
    {"td", "td"},
    {"th", "th"},
    {"empty-line", "br"},
    {"annotation", "div"},
};

std::string_view html_tag(std::string_view name) {
  for (const TagMap& t : kTags)
    if (t.fb2 == name) return t.html;
  return {};
}

class Writer {
 public:
  explicit Writer(const fb2::Fb2Book& book) {
    std::size_t n = 0;
    for (const auto& [id, binary] : book.binaries) {
      const std::string_view type = binary.content_type;
      const char* ext = type == "image/png" ? "png" : type == "image/gif" ? "gif" : "jpg";
      names_[id] = fmt::format("images/i{}.{}", n++, ext);
    }
  }

  [[nodiscard]] const std::map<std::string, std::string>& image_names() const { return names_; }

  void element(const Fb2Element& e, std::string& out) {
    if (e.name == "image") {
      const std::string* href = e.attribute("href");
      if (href && href->size() > 1 && (*href)[0] == '#') {
        if (auto it = names_.find(href->substr(1)); it != names_.end()) {
          out.append("<img alt=\"\" src=\"");
          out.append(it->second);
          out.append("\"/>");
        }
      }
      return;
    }
    if (e.name == "a") {
      const std::string* href = e.attribute("href");
      out.append("<a");
      if (href && !href->empty() && (*href)[0] == '#') write_markup_attribute(out, "href", "notes.xhtml" + *href);
      out.push_back('>');
      children(e, out);
      out.append("</a>");
      return;
    }
    const std::string_view tag = html_tag(e.name);
    if (tag.empty()) {
      children(e, out);
      return;
    }
    out.push_back('<');
    out.append(tag);
    if (const std::string* id = e.attribute("id")) write_markup_attribute(out, "id", *id);
    if (e.name == "title" || e.name == "poem" || e.name == "stanza") write_markup_attribute(out, "class", e.name);
    if (tag == "br") {
      out.append("/>");
      return;
    }
    out.push_back('>');
    children(e, out);
    out.append("</");
    out.append(tag);
    out.push_back('>');
  }

  void children(const Fb2Element& e, std::string& out) {
    for (const Fb2Node& node : e.children) {
      if (const auto* text = std::get_if<std::string>(&node.value))
        escape_markup_text(*text, out);
      else
        element(std::get<Fb2Element>(node.value), out);
    }
  }

  static std::string page(std::string_view title, const std::string& body) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
    escape_markup_text(title, out);
    out.append("</title></head><body>");
    out.append(body);
    out.append("</body></html>\n");
    return out;
  }

 private:
  std::map<std::string, std::string> names_;
};

struct Entry {
  std::string name;
  std::string data;
};

std::vector<Entry> build_entries(const fb2::Fb2Book& book, std::string_view modified) {
  Writer writer(book);
  std::vector<Entry> chapters;
  std::vector<const Fb2Element*> sections;
  for (const Fb2Node& node : book.body.children)
    if (const auto* e = std::get_if<Fb2Element>(&node.value); e && e->name == "section") sections.push_back(e);
  if (sections.empty()) sections.push_back(&book.body);
  for (const Fb2Element* section : sections) {
    std::string body;
    writer.element(*section, body);
    chapters.push_back({fmt::format("ch{:04}.xhtml", chapters.size() + 1), Writer::page(book.description.title, body)});
  }
  if (!book.notes.empty()) {
    std::string body;
    for (const Fb2Element& notes : book.notes) writer.children(notes, body);
    chapters.push_back({"notes.xhtml", Writer::page(book.description.title, body)});
  }
  std::string manifest, spine;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    manifest += fmt::format("<item id=\"c{}\" href=\"{}\" media-type=\"application/xhtml+xml\"/>", i, chapters[i].name);
    spine += fmt::format("<itemref idref=\"c{}\"/>", i);
  }
  std::vector<Entry> images;
  std::size_t n = 0;
  for (const auto& [id, binary] : book.binaries) {
    const std::string& name = writer.image_names().at(id);
    manifest += fmt::format("<item id=\"i{}\" href=\"{}\" media-type=\"{}\"/>", n++, name, binary.content_type);
    images.push_back({"OEBPS/" + name, binary.data});
  }
  std::string metadata = "<dc:title>";
  escape_markup_text(book.description.title, metadata);
  metadata += "</dc:title><dc:identifier id=\"uid\">";
  escape_markup_text(book.description.id.value_or("fb2"), metadata);
  metadata += "</dc:identifier>";
  if (book.description.lang) {
    metadata += "<dc:language>";
    escape_markup_text(*book.description.lang, metadata);
    metadata += "</dc:language>";
  }
  for (const auto& author : book.description.authors) {
    metadata += "<dc:creator>";
    escape_markup_text(fb2::fb2_person_display_name(author), metadata);
    metadata += "</dc:creator>";
  }
  metadata += fmt::format("<meta property=\"dcterms:modified\">{}</meta>", modified);
  std::vector<Entry> entries;
  entries.push_back({"mimetype", "application/epub+zip"});
  entries.push_back(
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" "
       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
       "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"});
  entries.push_back(
      {"OEBPS/content.opf",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
       "version=\"3.0\" unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
           metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>"});
  for (Entry& c : chapters) entries.push_back({"OEBPS/" + c.name, std::move(c.data)});
  for (Entry& i : images) entries.push_back(std::move(i));
  return entries;
}

}  // namespace

fb2::Fb2Result<std::vector<std::uint8_t>> fb2_convert_to_epub(std::string_view bytes, const fb2::Fb2Limits& limits,
                                                              std::string_view modified) {
  std::vector<fb2::Fb2Warning> warnings;
  auto root = fb2::fb2_repair(bytes, limits, false, warnings);
  if (!root) return tl::unexpected(root.error());
  auto book = fb2::fb2_model_read(std::move(*root), limits.max_binary_bytes, false, warnings);
  if (!book) return tl::unexpected(book.error());
  const std::vector<Entry> entries = build_entries(*book, modified);
  const auto failed = [] { return tl::unexpected(fb2::Fb2Error{fb2::Fb2ErrorKind::Write, "archive"}); };
  zip_error_t error;
  zip_error_init(&error);
  const zip::Source source(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!source) return failed();
  zip_source_keep(source.get());  // the bytes are read out after the archive closes
  zip::Zip zip(zip_open_from_source(source.get(), ZIP_TRUNCATE, &error));
  if (!zip) return failed();
  for (const Entry& e : entries) {
    zip::Source data(zip_source_buffer(zip.get(), e.data.data(), e.data.size(), 0));
    const zip_int64_t index = data ? zip_file_add(zip.get(), e.name.c_str(), data.get(), ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) return failed();
    data.release();  // the archive owns it now
    zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index),
                             e.name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (!zip.close()) return failed();
  std::vector<std::uint8_t> out;
  if (zip_source_open(source.get()) == 0) {
    zip_source_seek(source.get(), 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(source.get());
    zip_source_seek(source.get(), 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<std::size_t>(size));
      if (zip_source_read(source.get(), out.data(), out.size()) != size) out.clear();
    }
    zip_source_close(source.get());
  }
  if (out.empty()) return failed();
  return out;
}

}  // namespace tarno::bookserve
