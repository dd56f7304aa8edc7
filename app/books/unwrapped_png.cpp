#include "app/books/unwrapped_png.h"

#include <array>
#include <cctype>

#include "app/books/save_file.h"
#include "app/books/task.h"

namespace tarno::app::books {
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::size_t kMaxStem = 116;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool reserved_device(std::string_view stem) {
  const std::string head = upper(stem.substr(0, stem.find('.')));
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.rfind("COM", 0) == 0 || head.rfind("LPT", 0) == 0) && head[3] >= '1' &&
         head[3] <= '9';
}

void drop_trailing_dots(std::string& text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
}

void books_save_unwrapped_png(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (!main_window(inv)) return;
    const std::string* bytes = std::get_if<std::string>(&inv.body);
    if (!bytes || !png_payload_ok(*bytes)) return refuse(inv, "invalid png payload");
    std::string suggested;
    for (const auto& [name, value] : inv.headers)
      if (name == kPngNameHeader) suggested = value;
    const std::string proposed = unwrapped_png_file_name(suggested);
    auto saved = save_with_chooser(inv, "PNG", "png", proposed, *bytes);
    if (!saved) return ipc::reject(inv, saved.error());
    if (!*saved) return ipc::resolve(inv, nullptr);
    ipc::resolve(inv, Json{{"fileName", (*saved)->file_name}, {"path", (*saved)->path}});
  });
}

constexpr ipc::CommandRow kUnwrappedPngRows[] = {
    {"books_save_unwrapped_png", ipc::CommandKind::async, books_save_unwrapped_png},
};

}  // namespace

std::span<const ipc::CommandRow> unwrapped_png_command_rows() { return kUnwrappedPngRows; }

bool png_payload_ok(std::string_view bytes) {
  return bytes.size() >= kSignature.size() && bytes.size() <= kMaxPngBytes && bytes.substr(0, 8) == kSignature;
}

std::string unwrapped_png_file_name(std::string_view suggested) {
  const std::string fallback(kDefaultPngName);
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == '-' || c == '.' || c == '_')) name += c;
  }
  if (name.find("..") != std::string::npos) return fallback;
  name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
  if (name.size() < 5 || upper(name.substr(name.size() - 4)) != ".PNG") return fallback;
  std::string stem = name.substr(0, name.size() - 4);
  drop_trailing_dots(stem);
  if (stem.empty()) return fallback;
  stem.resize(std::min(stem.size(), kMaxStem));
  drop_trailing_dots(stem);
  if (stem.empty() || reserved_device(stem)) return fallback;
  return stem + ".png";
}

}  // namespace tarno::app::books
