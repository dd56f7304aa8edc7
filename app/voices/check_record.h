// The speed check record a voice model folder keeps ("tarno-check.txt"), the
// computer identity it is tied to, and the test that measures a model: read,
// write and measure, with no file access of their own.
//   auto rec = check_record_parse(text, computer_identity());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tarno::app::voices {

enum class Verdict : std::uint8_t { speed, timeout, failed };

struct CheckRecord {
  Verdict verdict = Verdict::failed;
  double factor = 0;  // seconds of speech per second of work; only for `speed`
  std::uint64_t at_ms = 0;
  bool after_download = false;  // else "after start"
};

// This machine's identifier, "|", the number of processors online. Made once.
[[nodiscard]] const std::string& computer_identity();

// The record in `text`, or none when it is malformed or of another computer.
[[nodiscard]] std::optional<CheckRecord> check_record_parse(std::string_view text, std::string_view identity);

// The four lines of a record; control characters of the identity are left out.
[[nodiscard]] std::string check_record_text(const CheckRecord& record, std::string_view identity);

// One synthesis of the test: seconds of audio made, or why it failed.
struct TestAudio {
  std::uint64_t samples = 0;
  std::uint32_t sample_rate = 0;
};
enum class TestFailure : std::uint8_t { timeout, other };
using TestSynth = std::function<tl::expected<TestAudio, TestFailure>(const std::string& line)>;

// The test paragraph of an engine kind (0 tarno, 1 mirel, 2 kokoro).
[[nodiscard]] std::string_view test_paragraph(std::size_t kind);

// Synthesises each non-empty trimmed line of the paragraph, stopping at the
// first failure: timeout → `timeout`; another failure or a sample rate of 0 →
// `failed`; else `speed` with audio seconds / max(elapsed, 0.001).
[[nodiscard]] Verdict measure_paragraph(std::string_view paragraph, const TestSynth& synth,
                                        const std::function<std::chrono::steady_clock::time_point()>& clock,
                                        double& factor);

}  // namespace tarno::app::voices
