#include "app/books/annotation_export.h"

#include <unicode/utf8.h>

#include "app/books/annotations.h"
#include "app/books/save_file.h"
#include "app/books/selection.h"
#include "app/books/task.h"
#include "records/book_record.h"
#include "records/person_names.h"
#include "query/query_order.h"
#include "query/query_rows.h"
#include "textkey/unicode_text.h"

namespace tarno::app::books {
namespace store = ::tarno::store;
namespace records = ::tarno::records;
namespace query = ::tarno::query;
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

bool control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

template <class F>
void for_each_scalar(std::string_view text, F f) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
    f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

// The trimmed label, or none when empty, over 200 bytes or holding a control character.
std::optional<std::string> dialog_text(std::string_view text) {
  const std::string_view trimmed = textkey::detail::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxDialogTextBytes) return std::nullopt;
  bool ok = true;
  for_each_scalar(trimmed, [&](UChar32 c, std::string_view) { ok = ok && c >= 0 && !control(c); });
  if (!ok) return std::nullopt;
  return std::string(trimmed);
}

store::Result<std::vector<AnnotationGroup>> gather(query::QueryContext& context, const query::BookSelection& s) {
  sql::Database& db = context.connection;
  auto ids = query::selection_book_ids(context, s);
  if (!ids) return tl::unexpected(ids.error());
  if (ids->size() > kMaxExportedBooks) ids->resize(kMaxExportedBooks);
  std::vector<AnnotationGroup> groups;
  for (std::int64_t id : *ids) {
    auto rows = annotations_of_book(db, id);
    if (!rows) return tl::unexpected(rows.error());
    if (rows->empty()) continue;
    auto meta = records::read_book_meta(db, id);
    if (!meta) return tl::unexpected(meta.error());
    AnnotationGroup group;
    group.title = meta->title;
    for (const auto& p : meta->people)
      if (p.role == "author") group.authors.push_back(records::natural_person_name(p.name));
    group.annotations = std::move(*rows);
    groups.push_back(std::move(group));
  }
  return groups;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Each line of `text` with `prefix` in front.
std::string prefixed(std::string_view text, std::string_view prefix) {
  std::string out(prefix);
  for (char c : text) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out;
}

void books_annotations_export(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto selection = arg_selection(inv, "selection");
    auto format_word = arg_text(inv, "format");
    if (format_word && *format_word != "markdown" && *format_word != "plain_text")
      format_word = tl::unexpected(ipc::detail::arg_error(
          inv, "format", fmt::format("unknown variant `{}`, expected `markdown` or `plain_text`", *format_word)));
    auto filter = arg_text(inv, "filter");
    auto default_name = arg_text(inv, "defaultName");
    if (!args_ok(inv, selection, format_word, filter, default_name) || !main_window(inv)) return;
    auto label = dialog_text(*filter);
    if (!label) return refuse(inv, "invalid dialog text");
    const auto format =
        *format_word == "markdown" ? AnnotationExportFormat::markdown : AnnotationExportFormat::plain_text;
    const std::string extension = format == AnnotationExportFormat::markdown ? "md" : "txt";
    const std::string proposed = export_default_file_name(*default_name, extension);
    if (auto refused = selection_check(*selection)) return refuse(inv, *refused);
    ipc::App& app = *inv.app;
    auto groups = ipc::run_blocking([&] {
      return with_library_reader<std::vector<AnnotationGroup>>(
          app, [&](query::QueryContext& context) { return gather(context, *selection); });
    });
    if (!groups) return ipc::reject(inv, groups.error());
    if (!*groups) return ipc::reject(inv, groups->error());
    std::size_t count = 0;
    for (const auto& g : **groups) count += g.annotations.size();
    if (count == 0)
      return ipc::reject(inv, ipc::IpcError{ipc::IpcErrorCode::not_found, "no annotations", std::nullopt});
    const std::string document = annotations_render(**groups, format);
    auto saved = save_with_chooser(inv, *label, extension, proposed, document);
    if (!saved) return ipc::reject(inv, saved.error());
    if (!*saved) return ipc::resolve(inv, nullptr);
    ipc::resolve(inv, Json{{"fileName", (*saved)->file_name}, {"count", count}, {"books", (*groups)->size()}});
  });
}

constexpr ipc::CommandRow kAnnotationExportRows[] = {
    {"books_annotations_export", ipc::CommandKind::async, books_annotations_export},
};

}  // namespace

std::span<const ipc::CommandRow> annotation_export_command_rows() { return kAnnotationExportRows; }

std::string export_default_file_name(std::string_view default_name, std::string_view extension) {
  std::string_view name = textkey::detail::trim_white_space(default_name);
  const std::string suffix = "." + std::string(extension);
  if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
    name.remove_suffix(suffix.size());
  constexpr std::string_view kForbidden = "\"*/:<>?\\|";
  // Forbidden and control characters count as white space; runs of it become one space.
  std::string stem;
  std::size_t chars = 0;
  bool gap = false;
  for_each_scalar(name, [&](UChar32 c, std::string_view bytes) {
    const bool forbidden = c >= 0 && c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
    if (forbidden || (c >= 0 && (control(c) || textkey::detail::is_white_space(c)))) {
      gap = true;
      return;
    }
    if (gap && !stem.empty() && chars < kMaxExportStemChars) {
      stem += ' ';
      ++chars;
    }
    gap = false;
    if (chars < kMaxExportStemChars) {
      stem += bytes;
      ++chars;
    }
  });
  if (stem.empty()) stem = "notes";
  return stem + suffix;
}

std::string annotations_render(const std::vector<AnnotationGroup>& groups, AnnotationExportFormat format) {
  const bool md = format == AnnotationExportFormat::markdown;
  std::string out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const AnnotationGroup& group = groups[g];
    if (g > 0) out += md ? "\n---\n\n" : "\n----------\n\n";
    if (md) out += "# ";
    out += group.title;
    out += '\n';
    if (!group.authors.empty()) {
      const std::string names = joined(group.authors);
      out += md ? fmt::format("*{}*\n", names) : names + '\n';
    }
    std::optional<std::string> chapter;
    for (const auto& a : group.annotations) {
      if (!a.chapter.empty() && a.chapter != chapter) {
        out += fmt::format("\n{}{}\n", md ? "## " : "", a.chapter);
        chapter = a.chapter;
      }
      if (!a.text_excerpt.empty())
        out += fmt::format("\n{}\n", md ? prefixed(a.text_excerpt, "> ") : fmt::format("\"{}\"", a.text_excerpt));
      if (!a.note.empty()) out += fmt::format("\n{}\n", a.note);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + "\n";
}

}  // namespace tarno::app::books
