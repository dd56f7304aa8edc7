#include "reading/calibre_progress.h"

#include <cassert>

namespace tarno::reading {

void job_progress_emit(const MigrationReporter& reporter, std::uint8_t flag) {
  assert(reporter.progress != nullptr && reporter.shared != nullptr);
  MigrationProgressReport out;
  out.context = reporter.context;
  out.flag = flag;
  {
    std::lock_guard lock(reporter.progress->mutex);
    out.counters = reporter.progress->counters;
  }
  {
    std::lock_guard lock(reporter.shared->mutex);
    out.shared = reporter.shared->value;
  }
  if (reporter.report) reporter.report(out);
}

}  // namespace tarno::reading
