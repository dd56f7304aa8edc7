#include "app/voices/check_record.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <vector>

#include <fmt/format.h>

namespace tarno::app::voices {
namespace {

constexpr std::string_view kEnglish =
    "When she opened the window, the lamp was already burning.\n"
    "Down below, the street had long grown quiet, and only the radiator clicked softly as it warmed.\n"
    "An open book lay on the table beside a cooling cup of tea.\n"
    "She turned the page and read the first line aloud, testing how her voice sounded in the empty room.\n"
    "Somewhere far away, the last tram rolled past.\n";

constexpr std::string_view kRussian =
    "Когда она открыла окно, лампа уже горела.\n"
    "Внизу улица давно затихла, и только батарея тихо пощёлкивала, понемногу нагреваясь.\n"
    "На столе лежала раскрытая книга, а рядом остывал чай.\n"
    "Она перевернула страницу и прочитала первую строчку вслух, будто проверяя, как звучит её голос в пустой "
    "комнате.\n"
    "Где-то далеко прошёл последний трамвай.\n";

std::string first_line_of(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// /etc/machine-id is stable for one installation and differs between them;
// the host name stands in where it is missing.
std::string machine_identifier() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = first_line_of(path);
    if (!id.empty()) return id;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "unknown";
}

// U+0000-U+001F, U+007F and the UTF-8 form of U+0080-U+009F (0xC2 0x80-0x9F).
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Splits on line feeds, dropping one carriage return before each; every line
// must end with a line feed.
std::optional<std::vector<std::string_view>> record_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<double> parse_factor(std::string_view text) {
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_ms(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

const std::string& computer_identity() {
  static const std::string identity = [] {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return fmt::format("{}|{}", machine_identifier(), online > 0 ? online : 1);
  }();
  return identity;
}

std::optional<CheckRecord> check_record_parse(std::string_view text, std::string_view identity) {
  auto lines = record_lines(text);
  if (!lines || lines->size() != 4) return std::nullopt;
  const auto& l = *lines;
  CheckRecord record;
  if (l[0] == "timeout") {
    record.verdict = Verdict::timeout;
  } else if (l[0] == "failed") {
    record.verdict = Verdict::failed;
  } else if (l[0].substr(0, 6) == "speed ") {
    auto factor = parse_factor(l[0].substr(6));
    if (!factor) return std::nullopt;
    record.verdict = Verdict::speed;
    record.factor = *factor;
  } else {
    return std::nullopt;
  }
  if (l[1].substr(0, 9) != "computer " || l[1].substr(9) != without_controls(identity)) return std::nullopt;
  if (l[2].substr(0, 3) != "at ") return std::nullopt;
  auto at = parse_ms(l[2].substr(3));
  if (!at) return std::nullopt;
  record.at_ms = *at;
  if (l[3] == "after download")
    record.after_download = true;
  else if (l[3] != "after start")
    return std::nullopt;
  return record;
}

std::string check_record_text(const CheckRecord& record, std::string_view identity) {
  std::string verdict = record.verdict == Verdict::speed     ? fmt::format("speed {:.2f}", record.factor)
                        : record.verdict == Verdict::timeout ? std::string("timeout")
                                                             : std::string("failed");
  return fmt::format("{}\ncomputer {}\nat {}\n{}\n", verdict, without_controls(identity), record.at_ms,
                     record.after_download ? "after download" : "after start");
}

std::string_view test_paragraph(std::size_t kind) { return kind == 2 ? kEnglish : kRussian; }

Verdict measure_paragraph(std::string_view paragraph, const TestSynth& synth,
                          const std::function<std::chrono::steady_clock::time_point()>& clock, double& factor) {
  double elapsed = 0;
  double audio = 0;
  while (!paragraph.empty()) {
    std::size_t end = std::min(paragraph.find('\n'), paragraph.size());
    std::string_view line = trim(paragraph.substr(0, end));
    paragraph.remove_prefix(std::min(end + 1, paragraph.size()));
    if (line.empty()) continue;
    auto started = clock();
    auto made = synth(std::string(line));
    elapsed += std::chrono::duration<double>(clock() - started).count();
    if (!made) return made.error() == TestFailure::timeout ? Verdict::timeout : Verdict::failed;
    if (made->sample_rate == 0) return Verdict::failed;
    audio += static_cast<double>(made->samples) / made->sample_rate;
  }
  factor = audio / std::max(elapsed, 0.001);
  return Verdict::speed;
}

}  // namespace tarno::app::voices
