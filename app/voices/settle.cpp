// The settling pass, per engine kind with model id M:
//
//   ".M.old" a folder, no download or operation ─► renewing, publish
//      ─► new record (carried over? → delete, unchecked) ─► previous record
//      ─► measure the previous version when it lacks a record and may win
//      ─► update_decision ─┬─► keep: ".confirmed" into ".M.old", delete it
//                          └─► roll back (trusted previous version only):
//                              M → ".M.failed" (retried while busy)
//                              ".M.old" → M, delete ".M.failed", outcome word
//   then, under the slot's lock: clear renewing, store the problem, delete
//   ".M.removed", trim ".M.part" to the latest archive, publish.
//
// Invariants:
//  1. Only names made here from M are joined to the voices folder; a model
//     file path from the catalogue is joined only when it is relative and
//     has no "." or ".." component.
//  2. No link is followed: a folder or file found as a link counts as absent
//     (deleting a link removes only the link).
//  3. The new version is back in M whenever the roll-back's second rename
//     fails.
#include "app/voices/settle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/hash.h"

namespace tarno::app::voices {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMarkerLimit = 64 * 1024;      // a check or outcome record is a few lines
constexpr std::size_t kRejectedLimit = 1024 * 1024;  // one line per rejection
constexpr auto kRetryPause = 100ms;
constexpr auto kReleaseEvery = 1s;
constexpr auto kRetryLimit = 15s;

constexpr const char* kCheckName = "tarno-check.txt";
constexpr const char* kUpdateName = "tarno-update.txt";
constexpr const char* kRejectedName = "tarno-rejected.txt";
constexpr const char* kConfirmedName = ".confirmed";

fs::file_type type_of(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

bool is_plain_dir(const fs::path& path) { return type_of(path) == fs::file_type::directory; }
bool exists_here(const fs::path& path) {
  auto t = type_of(path);
  return t != fs::file_type::not_found && t != fs::file_type::none;
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // a link is removed, not followed
}

// A relative path of plain components ("a/b.onnx"), never "..", "." or absolute.
bool safe_relative(const std::string& text) {
  if (text.empty()) return false;
  fs::path rel(text);
  if (rel.is_absolute() || rel.has_root_name()) return false;
  for (const auto& part : rel) {
    auto s = part.string();
    if (s.empty() || s == "." || s == ".." || s.find('\\') != std::string::npos) return false;
  }
  return true;
}

// Every folder from `root` down to the file's parent is a real folder.
bool parents_plain(const fs::path& root, const fs::path& rel) {
  fs::path at = root;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (std::next(it) == rel.end()) break;
    at /= *it;
    if (!is_plain_dir(at)) return false;
  }
  return true;
}

struct Pass {
  const SettleInput& in;
  std::size_t kind;
  const ModelHistory& model;
  fs::path current, old, failed, removed, part;
  std::optional<bool> trust;  // computed once, when first needed

  Pass(const SettleInput& input, std::size_t k) : in(input), kind(k), model((*input.catalogue)[k]) {
    const fs::path& v = in.voices_dir;
    current = v / model.id;
    old = v / ("." + model.id + ".old");
    failed = v / ("." + model.id + ".failed");
    removed = v / ("." + model.id + ".removed");
    part = v / ("." + model.id + ".part");
  }

  void say(const std::string& text) const { in.hooks.diagnostic("voices: " + text); }

  // A marker file's bytes; none when it is missing, a link, not a plain
  // file, unreadable or larger than `limit` (each but missing is reported).
  std::optional<std::string> read_marker(const fs::path& dir, const char* name, std::size_t limit) const {
    fs::path path = dir / name;
    auto t = type_of(path);
    if (t == fs::file_type::not_found || !is_plain_dir(dir)) return std::nullopt;
    if (t != fs::file_type::regular) {
      say(fmt::format("{} is not a plain file; counted as absent", path.string()));
      return std::nullopt;
    }
    auto bytes = base::read_file(path, limit);
    if (!bytes) {
      say(fmt::format("{} cannot be read ({}); counted as absent", path.string(), bytes.error().message));
      return std::nullopt;
    }
    return std::move(*bytes);
  }

  std::optional<CheckRecord> parse_check(const fs::path& dir, const std::optional<std::string>& text) const {
    if (!text) return std::nullopt;
    auto record = check_record_parse(*text, in.identity);
    if (!record)
      say(fmt::format("{} is damaged or of another computer; counted as no check", (dir / kCheckName).string()));
    return record;
  }

  void write_marker(const fs::path& dir, const char* name, const std::string& text) const {
    if (!is_plain_dir(dir)) return;
    if (auto done = base::write_file_atomic(dir / name, text); !done)
      say(fmt::format("{} was not written: {}", (dir / name).string(), done.error().message));
  }

  void remove_marker(const fs::path& dir, const char* name) const {
    if (!is_plain_dir(dir)) return;
    std::error_code ec;
    fs::remove(dir / name, ec);
  }

  [[nodiscard]] const std::string& latest_sha() const { return latest_version(model).sha256; }

  void write_outcome(const fs::path& dir, const std::string& word) const {
    write_marker(dir, kUpdateName, fmt::format("{}\n{}\n", word, latest_sha()));
  }

  // Appends "<sha> <identity>"; an unreadable or linked file counts as empty
  // and is replaced by a plain one.
  void append_rejection(const fs::path& dir) const {
    std::string text = read_marker(dir, kRejectedName, kRejectedLimit).value_or("");
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text += fmt::format("{} {}\n", latest_sha(), in.identity);
    write_marker(dir, kRejectedName, text);
  }

  // The file matches size and digest; it and its folders are no links.
  bool file_matches(const ModelFile& file) const {
    if (!safe_relative(file.path)) {
      say(fmt::format("the model file path \"{}\" leaves the model folder; not used", file.path));
      return false;
    }
    fs::path rel(file.path);
    if (!parents_plain(old, rel)) return false;
    int fd = ::open((old / rel).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == file.size;
    base::Sha256 sha;
    std::vector<char> buffer(1 << 20);
    while (plain) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) plain = false;
      if (n <= 0) break;
      sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return plain && sha.hex() == file.sha256;
  }

  bool trusted() {
    if (!trust) {
      bool ok = is_plain_dir(old) && !exists_here(old / kConfirmedName);
      bool any = false;
      for (const ModelVersion& v : model.versions) {
        if (!ok) break;
        bool all = true;
        for (const ModelFile& f : v.files)
          if (!(all = file_matches(f))) break;
        if ((any = all)) break;
      }
      trust = ok && any;
    }
    return *trust;
  }

  // Measures the previous version and keeps its record ("tarno-check.txt.part",
  // then renamed). Answers the measured record.
  CheckRecord measure_old() {
    CheckRecord record;
    {
      std::lock_guard measuring(in.records->measuring);
      CheckRecord made = in.hooks.measure(kind, old);
      record.verdict = made.verdict;
      record.factor = made.verdict == Verdict::speed ? made.factor : 0;
    }
    record.at_ms = in.hooks.now_ms();
    record.after_download = false;
    fs::path staged = old / (std::string(kCheckName) + ".part");
    std::error_code ec;
    fs::remove(staged, ec);  // a stale one, or a link, is never written through
    std::string failure;
    {
      std::ofstream out(staged, std::ios::binary | std::ios::trunc);
      out << check_record_text(record, in.identity);
      out.flush();
      if (!out) failure = fmt::format("{} could not be written", staged.string());
    }
    if (failure.empty()) {
      fs::rename(staged, old / kCheckName, ec);
      if (ec) failure = ec.message();
    }
    if (!failure.empty()) {
      fs::remove(staged, ec);
      in.hooks.diagnostic("voices: the older version's check was not kept: " + failure);
    }
    return record;
  }

  enum class Moved : std::uint8_t { ok, exhausted, failed };
  struct Move {
    Moved how = Moved::ok;
    int error = 0;
  };

  static bool refused_as_busy(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

  // The voices folder takes a new entry: "probe" made and removed.
  bool voices_writable() const {
    fs::path probe = in.voices_dir / "probe";
    if (::mkdir(probe.c_str(), 0700) != 0) return false;
    ::rmdir(probe.c_str());
    return true;
  }

  // rename(from, to); while it is refused as busy (a worker may still hold
  // the model files) and the folder is writable, release the worker about
  // once a second and try again every 100 ms, for up to 15 s.
  Move rename_retrying(const fs::path& from, const fs::path& to) const {
    int error = in.hooks.rename(from, to);
    if (error == 0) return {};
    if (!refused_as_busy(error)) return {Moved::failed, error};
    if (!voices_writable()) return {Moved::failed, error};
    const auto first = in.hooks.clock();
    auto mark = first;
    for (;;) {
      if (in.hooks.clock() - mark >= kReleaseEvery) {
        in.hooks.release_worker(kind);
        mark = in.hooks.clock();
      }
      in.hooks.sleep(kRetryPause);
      error = in.hooks.rename(from, to);
      if (error == 0) return {};
      if (!refused_as_busy(error)) return {Moved::failed, error};
      if (in.hooks.clock() - first >= kRetryLimit) return {Moved::exhausted, error};
    }
  }

  static VoiceProblem outcome(const std::string& word) {
    return {ProblemKind::update, word, "the last update of this voice did not go as planned"};
  }

  static VoiceProblem storage_problem(int error) {
    if (error == ENOSPC || error == EDQUOT) return {ProblemKind::no_room, std::nullopt, "no room for the voice"};
    return {ProblemKind::folder, std::nullopt, "the voices folder could not be written"};
  }

  std::optional<VoiceProblem> keep_new() const {
    if (is_plain_dir(old)) {
      write_marker(old, kConfirmedName, "");
      remove_tree(old);
    }
    remove_marker(current, kUpdateName);
    return std::nullopt;
  }

  std::optional<VoiceProblem> roll_back(const std::string& word) {
    if (!is_plain_dir(old) || !trusted()) {
      remove_tree(old);
      write_outcome(current, kUpdateKept);
      return outcome(kUpdateKept);
    }
    remove_tree(failed);
    bool moved_aside = false;
    if (exists_here(current)) {
      Move m = rename_retrying(current, failed);
      if (m.how == Moved::exhausted) {
        if (word == kUpdateSlow) append_rejection(old);
        write_outcome(old, word);
        write_outcome(current, kUpdateLater);
        return outcome(kUpdateLater);
      }
      if (m.how == Moved::failed) return storage_problem(m.error);
      moved_aside = true;
    }
    if (int error = in.hooks.rename(old, current); error != 0) {
      if (moved_aside && in.hooks.rename(failed, current) != 0)
        say(fmt::format("the new version stays in {} and could not be put back", failed.string()));
      return storage_problem(error);
    }
    remove_tree(failed);
    if (word == kUpdateSlow) append_rejection(current);
    write_outcome(current, word);
    return outcome(word);
  }

  std::optional<VoiceProblem> settle_update() {
    auto new_text = read_marker(current, kCheckName, kMarkerLimit);
    auto old_text = read_marker(old, kCheckName, kMarkerLimit);
    std::optional<CheckRecord> new_check;
    if (!new_text || (old_text && *new_text == *old_text)) {
      remove_marker(current, kCheckName);  // carried over from the previous version, or unusable
    } else {
      new_check = parse_check(current, new_text);
      if (new_check && new_check->verdict == Verdict::failed) new_check.reset();
    }
    std::optional<CheckRecord> old_check = parse_check(old, old_text);

    const double needed = model.needed_speed;
    bool new_slow = new_check && (new_check->verdict == Verdict::timeout || new_check->factor < needed);
    bool old_unmeasured = !old_check || old_check->verdict == Verdict::failed;
    if (old_unmeasured && new_slow && trusted()) old_check = measure_old();

    auto word = update_decision(new_check, old_check, needed);
    return word ? roll_back(*word) : keep_new();
  }

  // Leaves only the latest archive, whole or partial, in the download folder.
  void clean_part() const {
    if (!is_plain_dir(part)) {
      if (exists_here(part)) say(fmt::format("{} is not a folder; left alone", part.string()));
      return;
    }
    const ModelVersion& latest = latest_version(model);
    std::string keep = fmt::format("{}-v{}.tar.zst", model.id, latest.version);
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(part, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    bool left = false;
    for (const fs::path& entry : entries) {
      std::error_code size_ec;
      bool plain = type_of(entry) == fs::file_type::regular;
      if (plain && entry.filename() == keep && fs::file_size(entry, size_ec) <= latest.size_bytes && !size_ec) {
        left = true;
        continue;
      }
      remove_tree(entry);
    }
    if (!left) fs::remove(part, ec);
  }

  void run() {
    VoiceSlot& slot = in.records->slots[kind];
    bool settling = false;
    {
      std::unique_lock lock(slot.mutex);
      if (is_plain_dir(old) && !slot.downloading && !slot.busy) {
        slot.renewing = true;
        in.hooks.publish(kind);
        settling = true;
      }
    }
    if (!settling && type_of(old) == fs::file_type::symlink)
      say(fmt::format("{} is a link, not a folder; left alone", old.string()));
    std::optional<VoiceProblem> problem;
    if (settling) problem = settle_update();

    std::lock_guard lock(slot.mutex);
    slot.renewing = false;
    if (problem) slot.problem = std::move(problem);
    if (!slot.busy) remove_tree(removed);
    if (!slot.downloading) clean_part();
    if (settling) in.hooks.publish(kind);
  }
};

}  // namespace

std::optional<std::string> update_decision(const std::optional<CheckRecord>& new_check,
                                           const std::optional<CheckRecord>& old_check, double needed_speed) {
  bool old_speed = old_check && old_check->verdict == Verdict::speed;
  bool old_good = old_speed && old_check->factor >= needed_speed;
  if (!new_check || new_check->verdict == Verdict::failed)
    return old_good ? std::optional<std::string>(kUpdateUnchecked) : std::nullopt;
  bool timed_out = new_check->verdict == Verdict::timeout;
  if (!timed_out && new_check->factor >= needed_speed) return std::nullopt;
  double new_factor = timed_out ? 0 : new_check->factor;
  double old_factor = old_speed ? old_check->factor : 0;
  if (old_good || new_factor < old_factor) return std::string(kUpdateSlow);
  return std::nullopt;
}

void voice_update_settle(const SettleInput& input) {
  for (std::size_t kind = 0; kind < kEngineKinds; ++kind) Pass(input, kind).run();
}

SettleHooks default_settle_hooks() {
  SettleHooks h;
  h.measure = [](std::size_t, const fs::path&) { return CheckRecord{Verdict::failed, 0, 0, false}; };
  h.release_worker = [](std::size_t) {};  // no neural worker runs in this build
  h.publish = [](std::size_t) {};         // no voice status page listens yet
  h.rename = [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  h.clock = [] { return std::chrono::steady_clock::now(); };
  h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  h.now_ms = [] {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  };
  h.diagnostic = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  return h;
}

VoiceRecords& voice_records() {
  static VoiceRecords records;
  return records;
}

void voice_update_settle_start(const fs::path& data_dir) {
  try {
    std::thread([voices = data_dir / "voices"] {
      SettleInput input{voices, &voice_catalogue(), computer_identity(), &voice_records(), default_settle_hooks()};
      voice_update_settle(input);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "voices: the update settling thread did not start: %s\n", e.what());
  }
}

}  // namespace tarno::app::voices
