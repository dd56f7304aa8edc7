// The import runner: works off the newest import job of the open library.
// Pending items are fetched 256 at a time and handed to 2-4 intake threads;
// their results are recorded in groups (one transaction each) and progress
// is reported after every recorded group. Pause, resume and cancel arrive
// through the JobControl; a library that goes away stops the run.
//
//   auto outcome = import_job_run(access, control, import_default_options(),
//                                 [](const ImportJobCounts& c, ImportJobState s) { publish(c, s); });
//
// Every database step runs through `access`, which runs it under the
// library state's lock only while the job's library is open and writable.
#pragma once

#include <cstdint>
#include <functional>

#include "store/error.h"
#include "import/import_control.h"
#include "import/import_jobs.h"
#include "store/library.h"

namespace tarno::import {

using store::Library;
using store::Result;

// Runs the action on the job's library when it is open and writable, under
// the library state's lock; answers whether the action ran.
using LibraryAction = std::function<void(Library&)>;
using LibraryAccess = std::function<bool(const LibraryAction&)>;
// Called with a copy of the counts and the state to show: running or paused
// during the run; interrupted, cancelled or finished in the final report.
using ImportProgress = std::function<void(const ImportJobCounts&, ImportJobState)>;

// none: no job to run, or the library was not available at the start.
// stopped: the library went away or a group could not be recorded.
// Values are the job state numbers (none 255).
enum class ImportRunOutcome : std::uint8_t { none = 255, stopped = 2, cancelled = 3, finished = 4 };

// Runs passes until the job is finished or cancelled, or the run stops.
// Errors: a failure of the start step (nothing else happens then).
[[nodiscard]] Result<ImportRunOutcome> import_job_run(const LibraryAccess& access, JobControl& control,
                                                      const ImportRunOptions& options, const ImportProgress& progress);

}  // namespace tarno::import
