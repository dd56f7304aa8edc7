#include "pdf/readout.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

#include <nlohmann/json.hpp>

#include "pdf/thumbnail.h"

#if defined(__SANITIZE_ADDRESS__)
#define TB_PDF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TB_PDF_ASAN 1
#endif
#endif

namespace tarno::pdf {

namespace {

// Record tags of the child's answer; each record is tag, 8-byte length, payload.
constexpr char kLoad = 'L';
constexpr char kMeta = 'M';
constexpr char kKind = 'K';
constexpr char kJpeg = 'J';

enum LoadCode : char { kLoaded = 0, kEncrypted = 1, kTooLarge = 2, kInvalid = 3 };

constexpr int kExitOutOfMemory = 3;
constexpr std::size_t kMaxAnswer = 64u << 20;

using Writer = std::function<void(char tag, const std::string& payload)>;

std::string meta_to_text(const PdfMetadata& m) {
  nlohmann::json j;
  j["authors"] = m.authors;
  j["keywords"] = m.keywords;
  if (m.title) j["title"] = *m.title;
  if (m.subject) j["subject"] = *m.subject;
  if (m.language) j["language"] = *m.language;
  return j.dump();
}

PdfMetadata meta_from_text(const std::string& text) {
  PdfMetadata m;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return m;
  m.authors = j.value("authors", std::vector<std::string>{});
  m.keywords = j.value("keywords", std::vector<std::string>{});
  if (j.contains("title")) m.title = j["title"].get<std::string>();
  if (j.contains("subject")) m.subject = j["subject"].get<std::string>();
  if (j.contains("language")) m.language = j["language"].get<std::string>();
  return m;
}

// Runs every step, writing each result as soon as it is known.
void read_steps(std::string bytes, const PdfLimits& limits, const Writer& write) {
  PdfLoadResult loaded = pdf_load(std::move(bytes), limits);
  if (std::holds_alternative<PdfEncrypted>(loaded)) {
    write(kLoad, std::string(1, kEncrypted));
    return;
  }
  if (const auto* error = std::get_if<PdfError>(&loaded)) {
    write(kLoad, std::string(1, error->kind == PdfErrorKind::too_large ? kTooLarge : kInvalid));
    return;
  }
  const PdfDocument& doc = std::get<PdfDocument>(loaded);
  write(kLoad, std::string(1, kLoaded));
  try {
    write(kMeta, meta_to_text(pdf_meta_read(doc)));
  } catch (const std::exception&) {
  }
  try {
    write(kKind, std::string(1, static_cast<char>(pdf_text_probe(doc, limits.max_pages, limits.max_probe_glyphs))));
  } catch (const std::exception&) {
  }
  try {
    if (auto jpeg = pdf_first_page_jpeg(doc, limits.max_thumbnail_pixels, limits.thumbnail_size)) {
      write(kJpeg, *jpeg);
    }
  } catch (const std::exception&) {
  }
}

void append_record(std::string& out, char tag, const std::string& payload) {
  out.push_back(tag);
  const std::uint64_t n = payload.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out += payload;
}

// Decodes the records; `fallback` answers when no load record arrived.
PdfReadResult records_decode(const std::string& records, PdfErrorKind fallback) {
  std::optional<char> load;
  PdfReadout readout;
  std::size_t at = 0;
  while (records.size() - at >= 9) {
    const char tag = records[at];
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
      n |= static_cast<std::uint64_t>(static_cast<unsigned char>(records[at + 1 + i])) << (8 * i);
    if (n > records.size() - at - 9) break;  // cut short: the child died while writing
    const std::string payload = records.substr(at + 9, static_cast<std::size_t>(n));
    at += 9 + static_cast<std::size_t>(n);
    if (tag == kLoad && payload.size() == 1) load = payload[0];
    if (tag == kMeta) readout.meta = meta_from_text(payload);
    if (tag == kKind && payload.size() == 1 && payload[0] >= 0 && payload[0] <= 3) {
      readout.kind = static_cast<PdfTextKind>(payload[0]);
    }
    if (tag == kJpeg) readout.first_page_jpeg = payload;
  }
  if (!load) return PdfError{fallback, {}};
  switch (*load) {
    case kLoaded:
      return readout;
    case kEncrypted:
      return PdfEncrypted{};
    case kTooLarge:
      return PdfError{PdfErrorKind::too_large, {}};
    default:
      return PdfError{PdfErrorKind::invalid, {}};
  }
}

void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) _exit(1);
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

[[noreturn]] void child_main(int fd, std::string bytes, const PdfLimits& limits, const IsolationLimits& isolation) {
#ifndef TB_PDF_ASAN
  // The sanitizers reserve far more address space than any sane limit, so
  // the limit only applies to builds without them.
  const rlimit lim{isolation.address_space, isolation.address_space};
  setrlimit(RLIMIT_AS, &lim);
#else
  (void)isolation;
#endif
  std::set_new_handler([] { _exit(kExitOutOfMemory); });
  try {
    read_steps(std::move(bytes), limits, [fd](char tag, const std::string& payload) {
      std::string record;
      append_record(record, tag, payload);
      write_all(fd, record.data(), record.size());
    });
  } catch (...) {
    _exit(2);
  }
  _exit(0);
}

struct ChildEnd {
  std::string records;
  bool timed_out = false;
  int status = 0;
};

ChildEnd read_child(pid_t pid, int fd, std::chrono::milliseconds timeout) {
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end.timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    if (rc == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    end.records.append(buf, static_cast<std::size_t>(n));
    if (end.records.size() > kMaxAnswer) {
      end.timed_out = true;  // an answer this big is not one we asked for
      break;
    }
  }
  if (end.timed_out) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
  }
  return end;
}

}  // namespace

PdfReadResult pdf_read_in_process(std::string bytes, const PdfLimits& limits) {
  std::string records;
  read_steps(std::move(bytes), limits,
             [&records](char tag, const std::string& payload) { append_record(records, tag, payload); });
  return records_decode(records, PdfErrorKind::invalid);
}

PdfReadResult pdf_read_isolated(std::string bytes, const PdfLimits& limits, const IsolationLimits& isolation) {
  // Checked here too so that an oversized file never reaches a child.
  if (bytes.size() > limits.max_file_bytes) return PdfError{PdfErrorKind::too_large, {}};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return PdfError{PdfErrorKind::invalid, {}};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return PdfError{PdfErrorKind::invalid, {}};
  }
  if (pid == 0) {
    ::close(fds[0]);
    child_main(fds[1], std::move(bytes), limits, isolation);
  }
  ::close(fds[1]);
  bytes.clear();
  bytes.shrink_to_fit();
  const ChildEnd end = read_child(pid, fds[0], isolation.timeout);
  ::close(fds[0]);
  // Running out of time or memory is reaching a limit; any other death of the
  // child before it loaded the document means the parser could not read it.
  const bool out_of_resources = end.timed_out ||
                                (WIFEXITED(end.status) && WEXITSTATUS(end.status) == kExitOutOfMemory) ||
                                (WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGABRT);
  return records_decode(end.records, out_of_resources ? PdfErrorKind::too_large : PdfErrorKind::invalid);
}

}  // namespace tarno::pdf
