// Everything metadata extraction wants of one PDF (information, text kind,
// first-page picture), read either in this process or in a short-lived child
// process held to a memory limit and a deadline, because the parser allocates
// without a bound of its own.
//
//   pdf_read_isolated: fork -> child: pdf_read_steps (writes records to a pipe)
//                                  -> _exit
//                      parent: read records until EOF / deadline -> waitpid
//                              -> records_decode -> PdfReadResult
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pdf/document.h"
#include "pdf/meta.h"
#include "pdf/probe.h"

namespace tarno::pdf {

struct PdfReadout {
  PdfMetadata meta;                            // empty when reading it faulted
  PdfTextKind kind = PdfTextKind::scanned;     // scanned when probing faulted
  std::optional<std::string> first_page_jpeg;  // none when rendering failed
};

using PdfReadResult = std::variant<PdfReadout, PdfEncrypted, PdfError>;

struct IsolationLimits {
  std::uint64_t address_space = 3ull << 30;  // RLIMIT_AS of the child
  std::chrono::milliseconds timeout{30'000};
};

// Loads `bytes` and reads the readout in this process. Faults (exceptions)
// inside a step after loading give that step's empty result.
[[nodiscard]] PdfReadResult pdf_read_in_process(std::string bytes, const PdfLimits& limits);

// The same in a child process. A child that runs out of memory or time gives
// too_large when it had not loaded the document yet; a child that crashes
// before loading gives invalid; after loading, a fault only empties the steps
// that did not finish.
[[nodiscard]] PdfReadResult pdf_read_isolated(std::string bytes, const PdfLimits& limits,
                                              const IsolationLimits& isolation = {});

}  // namespace tarno::pdf
