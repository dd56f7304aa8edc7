#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/voices/catalogue.h"
#include "app/voices/check_record.h"
#include "app/voices/settle.h"
#include "app/voices/state.h"
#include "base/hash.h"
#include "base/test_folder.h"

namespace tarno::app::voices {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestFolder;
using testing::write_text;
using namespace std::chrono_literals;

constexpr const char* kId = "supertonic-3";
constexpr const char* kIdentity = "machine-1|4";
constexpr const char* kModelBytes = "previous model";

// Each kind's versions hold one file, "onnx/m.bin" with kModelBytes.
VoiceCatalogue test_catalogue() {
  VoiceCatalogue c;
  const char* ids[] = {"supertonic-3", "mirel-tts", "kokoro-82m"};
  const float needed[] = {2.0f, 1.0f, 1.5f};
  for (std::size_t k = 0; k < kEngineKinds; ++k) {
    c[k] = ModelHistory{ids[k], needed[k], 1, {}};
    c[k].versions.push_back({1,
                             100,
                             std::string(64, 'a'),
                             {{"onnx/m.bin", std::string(kModelBytes).size(), base::sha256_hex(kModelBytes)}}});
  }
  return c;
}

std::string speed(double factor, const char* identity = kIdentity, std::uint64_t at = 5) {
  return check_record_text({Verdict::speed, factor, at, true}, identity);
}
std::string timed_out() { return check_record_text({Verdict::timeout, 0, 5, true}, kIdentity); }

// A voices folder under test, with hooks that record what the pass does.
struct Rig {
  TestFolder tmp;
  fs::path voices = tmp / "voices";
  VoiceCatalogue catalogue = test_catalogue();
  VoiceRecords records;
  std::vector<std::string> diagnostics;
  std::vector<std::size_t> published;
  int measured = 0;
  int released = 0;
  CheckRecord measure_answer{Verdict::failed, 0, 0, false};
  std::chrono::steady_clock::time_point now{};
  std::function<int(const fs::path&, const fs::path&)> rename_fault;  // errno or 0 to go on

  fs::path current() const { return voices / kId; }
  fs::path old() const { return voices / (std::string(".") + kId + ".old"); }

  // M holds the new version, ".M.old" the previous one (trusted unless changed).
  void versions(std::optional<std::string> new_check, std::optional<std::string> old_check) {
    write_text(current() / "onnx/m.bin", "new model");
    write_text(old() / "onnx/m.bin", kModelBytes);
    if (new_check) write_text(current() / "tarno-check.txt", *new_check);
    if (old_check) write_text(old() / "tarno-check.txt", *old_check);
  }

  void run() {
    SettleInput in{voices, &catalogue, kIdentity, &records, {}};
    in.hooks.measure = [this](std::size_t, const fs::path&) {
      ++measured;
      return measure_answer;
    };
    in.hooks.release_worker = [this](std::size_t) { ++released; };
    in.hooks.publish = [this](std::size_t k) { published.push_back(k); };
    in.hooks.rename = [this](const fs::path& a, const fs::path& b) {
      if (rename_fault)
        if (int e = rename_fault(a, b)) return e;
      std::error_code ec;
      fs::rename(a, b, ec);
      return ec ? ec.value() : 0;
    };
    in.hooks.clock = [this] { return now; };
    in.hooks.sleep = [this](std::chrono::milliseconds d) { now += d; };
    in.hooks.now_ms = [] { return std::uint64_t{1700000000000}; };
    in.hooks.diagnostic = [this](const std::string& line) { diagnostics.push_back(line); };
    voice_update_settle(in);
  }

  std::string in_use() const { return read_text(current() / "onnx/m.bin"); }
  std::optional<VoiceProblem> problem() { return records.slots[0].problem; }
  std::string outcome_word(const fs::path& dir) const {
    std::string text = read_text(dir / "tarno-update.txt");
    return text.substr(0, text.find('\n'));
  }
};

TEST(VoiceUpdateSettle, DecidesBetweenTheNewAndThePreviousVersion) {
  struct Case {
    const char* name;
    std::optional<std::string> new_check, old_check;
    bool confirmed;                  // the previous folder holds ".confirmed"
    std::optional<Verdict> measure;  // the previous version is measured with this verdict (factor 2.4)
    bool rolled_back;
    const char* word;  // in M/tarno-update.txt; "" = none
  };
  const std::vector<Case> cases = {
      {"new fast enough stays", speed(2.5), speed(3.0), false, {}, false, ""},
      {"new too slow, previous good: back", speed(1.2), speed(2.5), false, {}, true, "voice_update_slow"},
      {"new unchecked, previous good: back", std::nullopt, speed(2.5), false, {}, true, "voice_update_unchecked"},
      {"new unchecked, previous slow: stays", std::nullopt, speed(1.0), false, {}, false, ""},
      {"new slower than a slow previous: back", speed(0.5), speed(1.0), false, {}, true, "voice_update_slow"},
      {"new slow, previous timed out: stays", speed(1.5), timed_out(), false, {}, false, ""},
      {"new failed counts as unchecked",
       check_record_text({Verdict::failed, 0, 5, true}, kIdentity),
       speed(2.2),
       false,
       {},
       true,
       "voice_update_unchecked"},
      {"record of another computer is no record",
       speed(3.0, "machine-2|4"),
       speed(2.5),
       false,
       {},
       true,
       "voice_update_unchecked"},
      {"damaged record is no record", "speed fast\n", speed(2.5), false, {}, true, "voice_update_unchecked"},
      {"confirmed previous never comes back", speed(1.0), speed(3.0), true, {}, false, "voice_update_kept"},
      {"previous without record is measured", timed_out(), std::nullopt, false, Verdict::speed, true,
       "voice_update_slow"},
      {"measured previous failing: new stays", speed(1.0), std::nullopt, false, Verdict::failed, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.versions(c.new_check, c.old_check);
    if (c.confirmed) write_text(rig.old() / ".confirmed", "");
    if (c.measure) rig.measure_answer = {*c.measure, 2.4, 0, false};
    rig.run();

    EXPECT_FALSE(fs::exists(rig.old()));
    EXPECT_FALSE(fs::exists(rig.voices / ".supertonic-3.failed"));
    EXPECT_EQ(rig.in_use(), c.rolled_back ? kModelBytes : "new model");
    EXPECT_EQ(rig.measured, c.measure ? 1 : 0);
    EXPECT_EQ(rig.published, (std::vector<std::size_t>{0, 0}));
    EXPECT_FALSE(rig.records.slots[0].renewing);
    if (std::string(c.word).empty()) {
      EXPECT_FALSE(fs::exists(rig.current() / "tarno-update.txt"));
      EXPECT_FALSE(rig.problem());
    } else {
      EXPECT_EQ(read_text(rig.current() / "tarno-update.txt"),
                std::string(c.word) + "\n" + std::string(64, 'a') + "\n");
      ASSERT_TRUE(rig.problem());
      EXPECT_EQ(rig.problem()->detail, c.word);
      EXPECT_EQ(rig.problem()->message, "the last update of this voice did not go as planned");
    }
    bool slow = std::string(c.word) == "voice_update_slow";
    EXPECT_EQ(fs::exists(rig.current() / "tarno-rejected.txt"), slow);
    if (slow) {
      EXPECT_EQ(read_text(rig.current() / "tarno-rejected.txt"), std::string(64, 'a') + " " + kIdentity + "\n");
    }
  }
}

TEST(VoiceUpdateSettle, ACheckRecordCarriedOverCountsAsUncheckedAndIsDeleted) {
  Rig rig;
  rig.versions(speed(1.0), speed(1.0));  // byte for byte the previous version's
  rig.run();
  EXPECT_EQ(rig.in_use(), "new model");  // the previous one (1.0 < 2.0) is not good either
  EXPECT_FALSE(fs::exists(rig.current() / "tarno-check.txt"));
  EXPECT_FALSE(fs::exists(rig.old()));
}

TEST(VoiceUpdateSettle, TheMeasuredRecordIsKeptWithThePreviousVersion) {
  Rig rig;
  rig.versions(timed_out(), std::nullopt);
  rig.measure_answer = {Verdict::speed, 2.4, 0, false};
  rig.run();
  ASSERT_EQ(rig.in_use(), kModelBytes);
  EXPECT_EQ(read_text(rig.current() / "tarno-check.txt"),
            "speed 2.40\ncomputer machine-1|4\nat 1700000000000\nafter start\n");
  EXPECT_FALSE(fs::exists(rig.current() / "tarno-check.txt.part"));
}

TEST(VoiceUpdateSettle, AnOlderCheckThatCannotBeKeptIsReportedAndTheDecisionGoesOn) {
  Rig rig;
  rig.versions(timed_out(), std::nullopt);
  write_text(rig.old() / "tarno-check.txt" / "in-the-way", "x");  // a folder where the record goes
  rig.measure_answer = {Verdict::speed, 2.4, 0, false};
  rig.run();
  EXPECT_EQ(rig.in_use(), kModelBytes);
  bool reported = false;
  for (const auto& line : rig.diagnostics)
    reported |= line.rfind("voices: the older version's check was not kept: ", 0) == 0;
  EXPECT_TRUE(reported);
}

TEST(VoiceUpdateSettle, PathsOutsideTheVoicesFolderAreNeverFollowed) {
  struct Case {
    const char* name;
    std::function<void(Rig&, const fs::path& outside)> plant;
    bool rolled_back;
    std::function<void(Rig&)> also;  // further checks, or empty
  };
  // In each case a link leads to a file outside the voices folder holding
  // what the link's name would be expected to hold; the new version's speed
  // (1.0) loses against the previous one's (2.5) unless the link misleads.
  const std::vector<Case> cases = {
      {"new record is a link",
       [](Rig& r, const fs::path& out) {
         write_text(out, speed(3.0));
         fs::remove(r.current() / "tarno-check.txt");
         fs::create_symlink(out, r.current() / "tarno-check.txt");
       },
       true,
       {}},
      {"model file of the previous version is a link",
       [](Rig& r, const fs::path& out) {
         write_text(out, kModelBytes);
         fs::remove(r.old() / "onnx/m.bin");
         fs::create_symlink(out, r.old() / "onnx/m.bin");
       },
       false,
       {}},
      {"model folder of the previous version is a link",
       [](Rig& r, const fs::path& out) {
         write_text(out.parent_path() / "onnx-out/m.bin", kModelBytes);
         fs::remove_all(r.old() / "onnx");
         fs::create_symlink(out.parent_path() / "onnx-out", r.old() / "onnx");
       },
       false,
       {}},
      {"outcome record is a link",
       [](Rig& r, const fs::path& out) {
         write_text(out, "outside\n");
         fs::create_symlink(out, r.old() / "tarno-update.txt");
       },
       true,
       [](Rig& r) {
         EXPECT_FALSE(fs::is_symlink(r.current() / "tarno-update.txt"));
         EXPECT_EQ(r.outcome_word(r.current()), "voice_update_slow");
       }},
      {"rejection list is a link",
       [](Rig& r, const fs::path& out) {
         write_text(out, "outside\n");
         fs::create_symlink(out, r.old() / "tarno-rejected.txt");
       },
       true,
       [](Rig& r) {
         EXPECT_FALSE(fs::is_symlink(r.current() / "tarno-rejected.txt"));
         EXPECT_EQ(read_text(r.current() / "tarno-rejected.txt"), std::string(64, 'a') + " " + kIdentity + "\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    TestFolder elsewhere;
    fs::path outside = elsewhere / "file";
    rig.versions(speed(1.0), speed(2.5));
    c.plant(rig, outside);
    std::string before = read_text(outside);
    rig.run();
    EXPECT_EQ(read_text(outside), before);  // untouched
    EXPECT_EQ(rig.in_use(), c.rolled_back ? kModelBytes : "new model");
    if (!c.rolled_back) {
      EXPECT_EQ(rig.outcome_word(rig.current()), "voice_update_kept");
    }
    EXPECT_FALSE(fs::exists(rig.old()));
    if (c.also) c.also(rig);
  }
}

TEST(VoiceUpdateSettle, ADamagedMarkerIsReportedOnOneLine) {
  Rig rig;
  rig.versions("speed 2.5\ncomputer machine-1|4\n", speed(2.5));  // cut short
  rig.run();
  ASSERT_FALSE(rig.diagnostics.empty());
  EXPECT_EQ(rig.diagnostics[0].rfind("voices: ", 0), 0u);
  EXPECT_NE(rig.diagnostics[0].find("tarno-check.txt"), std::string::npos);
  EXPECT_EQ(rig.diagnostics[0].find('\n'), std::string::npos);
  EXPECT_EQ(rig.in_use(), kModelBytes);  // counted as unchecked against a good previous version
}

TEST(VoiceUpdateSettle, ABusyModelFolderIsRetriedAndTheWorkerReleased) {
  Rig rig;
  rig.versions(speed(1.0), speed(2.5));
  int refusals = 15;  // 1.5 s of retries
  rig.rename_fault = [&](const fs::path& from, const fs::path&) {
    return from == rig.current() && refusals-- > 0 ? EBUSY : 0;
  };
  rig.run();
  EXPECT_EQ(rig.in_use(), kModelBytes);
  EXPECT_EQ(rig.released, 1);
  EXPECT_EQ(rig.outcome_word(rig.current()), "voice_update_slow");
  EXPECT_FALSE(fs::exists(rig.voices / "probe"));
}

TEST(VoiceUpdateSettle, RenameFailuresEndAsRecordedProblems) {
  struct Case {
    const char* name;
    int first_error;   // refusal of M -> ".M.failed"
    int second_error;  // refusal of ".M.old" -> M
    const char* update_in_current;
    std::optional<ProblemKind> kind;
    const char* detail;
    bool old_left;
  };
  const std::vector<Case> cases = {
      {"busy for good: later", EBUSY, 0, "voice_update_later", ProblemKind::update, "voice_update_later", true},
      {"error 32 is not busy", EPIPE, 0, "", ProblemKind::folder, "", true},
      {"full disk", ENOSPC, 0, "", ProblemKind::no_room, "", true},
      {"second rename fails: new version restored", 0, EXDEV, "", ProblemKind::folder, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.versions(speed(1.0), speed(2.5));
    rig.rename_fault = [&](const fs::path& from, const fs::path&) {
      if (from == rig.current()) return c.first_error;
      if (from == rig.old()) return c.second_error;
      return 0;
    };
    rig.run();
    EXPECT_EQ(rig.in_use(), "new model");
    EXPECT_EQ(fs::exists(rig.old() / "onnx/m.bin"), c.old_left);
    ASSERT_TRUE(rig.problem());
    EXPECT_EQ(rig.problem()->kind, *c.kind);
    EXPECT_EQ(rig.problem()->detail.value_or(""), c.detail);
    if (std::string(c.update_in_current).empty()) {
      EXPECT_FALSE(fs::exists(rig.current() / "tarno-update.txt"));
    } else {
      EXPECT_EQ(rig.outcome_word(rig.current()), c.update_in_current);
      EXPECT_EQ(rig.outcome_word(rig.old()), "voice_update_slow");
      EXPECT_TRUE(fs::exists(rig.old() / "tarno-rejected.txt"));
      EXPECT_GE(rig.released, 14);  // about once a second for 15 s
    }
  }
}

TEST(VoiceUpdateSettle, AVoiceBusyElsewhereIsLeftAlone) {
  Rig rig;
  rig.versions(speed(1.0), speed(2.5));
  write_text(rig.voices / ".supertonic-3.removed/x", "x");
  write_text(rig.voices / ".supertonic-3.part/old.tar.zst", "x");
  rig.records.slots[0].downloading = true;
  rig.records.slots[0].busy = true;
  rig.run();
  EXPECT_TRUE(fs::exists(rig.old()));
  EXPECT_TRUE(fs::exists(rig.voices / ".supertonic-3.removed/x"));
  EXPECT_TRUE(fs::exists(rig.voices / ".supertonic-3.part/old.tar.zst"));
  EXPECT_TRUE(rig.published.empty());
}

TEST(VoiceUpdateSettle, LeftoversOfRemovalsAndDownloadsAreCleared) {
  struct Case {
    const char* name;
    const char* entry;
    std::size_t size;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the latest archive within its size", "supertonic-3-v1.tar.zst", 100, true},
      {"the latest archive grown too large", "supertonic-3-v1.tar.zst", 101, false},
      {"an archive of an older version", "supertonic-3-v0.tar.zst", 10, false},
      {"anything else", "notes.txt", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    fs::path part = rig.voices / ".supertonic-3.part";
    write_text(part / c.entry, std::string(c.size, 'z'));
    write_text(part / "sub/leftover", "x");
    write_text(rig.voices / ".supertonic-3.removed/big", "x");
    rig.run();
    EXPECT_FALSE(fs::exists(rig.voices / ".supertonic-3.removed"));
    EXPECT_FALSE(fs::exists(part / "sub"));
    EXPECT_EQ(fs::exists(part / c.entry), c.kept);
    EXPECT_EQ(fs::exists(part), c.kept);
    EXPECT_TRUE(rig.published.empty());  // nothing was settled
  }
}

TEST(VoiceUpdateSettle, EnginesAreSettledTarnoFirstKokoroLast) {
  Rig rig;
  for (const char* id : {"supertonic-3", "mirel-tts", "kokoro-82m"}) {
    write_text(rig.voices / id / "onnx/m.bin", "new model");
    write_text(rig.voices / (std::string(".") + id + ".old") / "onnx/m.bin", kModelBytes);
  }
  rig.run();
  EXPECT_EQ(rig.published, (std::vector<std::size_t>{0, 0, 1, 1, 2, 2}));
  for (const char* id : {"supertonic-3", "mirel-tts", "kokoro-82m"})
    EXPECT_FALSE(fs::exists(rig.voices / (std::string(".") + id + ".old")));
}

TEST(VoiceUpdateSettle, NoVoicesFolderIsNothingToDo) {
  Rig rig;
  rig.run();
  EXPECT_FALSE(fs::exists(rig.voices));
  EXPECT_TRUE(rig.diagnostics.empty());
}

TEST(VoiceCheckRecord, ReadsOnlyWholeRecordsOfThisComputer) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Verdict> verdict;
    double factor;
  };
  const std::vector<Case> cases = {
      {"speed", "speed 2.35\ncomputer machine-1|4\nat 17\nafter start\n", Verdict::speed, 2.35},
      {"carriage returns", "timeout\r\ncomputer machine-1|4\r\nat 17\r\nafter download\r\n", Verdict::timeout, 0},
      {"failed", "failed\ncomputer machine-1|4\nat 17\nafter start\n", Verdict::failed, 0},
      {"other computer", "speed 2.35\ncomputer machine-1|8\nat 17\nafter start\n", std::nullopt, 0},
      {"no last line feed", "speed 2.35\ncomputer machine-1|4\nat 17\nafter start", std::nullopt, 0},
      {"negative speed", "speed -1.00\ncomputer machine-1|4\nat 17\nafter start\n", std::nullopt, 0},
      {"bad moment", "speed 1.00\ncomputer machine-1|4\nat soon\nafter start\n", std::nullopt, 0},
      {"unknown origin", "speed 1.00\ncomputer machine-1|4\nat 17\nafter lunch\n", std::nullopt, 0},
      {"extra line", "speed 1.00\ncomputer machine-1|4\nat 17\nafter start\nmore\n", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = check_record_parse(c.text, kIdentity);
    ASSERT_EQ(record.has_value(), c.verdict.has_value());
    if (!record) continue;
    EXPECT_EQ(record->verdict, *c.verdict);
    EXPECT_DOUBLE_EQ(record->factor, c.factor);
    EXPECT_EQ(record->at_ms, 17u);
  }
}

TEST(VoiceCheckRecord, WritesFourLinesWithoutControlCharactersInTheIdentity) {
  std::string text = check_record_text({Verdict::speed, 1.005, 42, false}, "host\x01name\xc2\x85|2");
  EXPECT_EQ(text, "speed 1.00\ncomputer hostname|2\nat 42\nafter start\n");
  EXPECT_TRUE(check_record_parse(text, "host\x01name\xc2\x85|2"));
  EXPECT_NE(computer_identity().find('|'), std::string::npos);
}

TEST(VoiceCheckRecord, TheTestMeasuresSecondsOfSpeechPerSecondOfWork) {
  EXPECT_EQ(test_paragraph(0).size(), 605u);
  EXPECT_EQ(test_paragraph(1), test_paragraph(0));
  EXPECT_EQ(test_paragraph(2).size(), 360u);

  std::chrono::steady_clock::time_point now{};
  auto clock = [&] { return now; };
  std::vector<std::string> lines;
  auto synth = [&](const std::string& line) -> tl::expected<TestAudio, TestFailure> {
    lines.push_back(line);
    now += 500ms;
    if (line == "slow") return tl::unexpected(TestFailure::timeout);
    if (line == "broken") return tl::unexpected(TestFailure::other);
    if (line == "silent") return TestAudio{100, 0};
    return TestAudio{24000, 24000};  // one second each
  };
  double factor = 0;
  EXPECT_EQ(measure_paragraph("  one \n\n two\n", synth, clock, factor), Verdict::speed);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_DOUBLE_EQ(factor, 2.0);
  EXPECT_EQ(measure_paragraph("one\nslow\nnever\n", synth, clock, factor), Verdict::timeout);
  EXPECT_EQ(lines.back(), "slow");
  EXPECT_EQ(measure_paragraph("broken\n", synth, clock, factor), Verdict::failed);
  EXPECT_EQ(measure_paragraph("silent\n", synth, clock, factor), Verdict::failed);
}

}  // namespace
}  // namespace tarno::app::voices
