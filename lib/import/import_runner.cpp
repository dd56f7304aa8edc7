// The runner's passes:
//
//   start step (job_start) --> report running|paused --> batch loop:
//     fetch (batch_fetch) --empty--> finish (run_finish): pending left? new pass : finished
//     else: workers (import_intake_worker) --> receive loop, groups recorded
//           (batch_flush) --> joined --> cancel? finish cancelled : next fetch
//   library gone at a fetch or a recording --> stopped, nothing written
//   a group that cannot be recorded --> interrupted, final report, stopped
//
// Invariants:
//   1. Every database step runs through the caller's access function and so
//      holds the library state's lock only for that step; hashing, copying
//      and extraction happen on the workers outside it.
//   2. Workers of a batch are joined before the next batch is fetched.
//   3. Lock order: KnownFiles, then the counts.
#include "import/import_runner.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "import/import_dupes.h"
#include "import/import_intake.h"
#include "import/import_outcome.h"
#include "import/import_source.h"
#include "store/library_settings.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBatchSize = 256;

struct Shared {
  std::mutex mutex;
  ImportJobCounts counts;

  ImportJobCounts copy() {
    std::lock_guard lock(mutex);
    return counts;
  }
};

struct Run {
  const LibraryAccess& access;
  JobControl& control;
  const ImportRunOptions& options;
  const ImportProgress& progress;
  Shared shared;
  KnownFiles known;
  std::int64_t job_id = 0;
  fs::path root;
};

enum class Flush { ok, library_gone, record_error };

ImportJobState shown_state(bool paused) { return paused ? ImportJobState::paused : ImportJobState::running; }

struct Batch {
  std::vector<std::pair<std::int64_t, std::string>> items;
  std::uint64_t item_count = 0;
};

// Runs `step` through the access function; none when it did not run.
template <class T>
std::optional<T> through(Run& run, const std::function<T(Library&)>& step) {
  std::optional<T> answer;
  if (!run.access([&](Library& library) { answer = step(library); })) return std::nullopt;
  return answer;
}

Result<Batch> batch_fetch(Library& library, std::int64_t job_id, std::int64_t after, std::int64_t limit) {
  sql::Database& db = library.writer();
  Batch batch;
  auto st = db.prepare(
      "SELECT id, path FROM import_items WHERE job_id = ?1 AND state = 'pending' AND id > ?2\n"
      "ORDER BY id LIMIT ?3");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, job_id).bind(2, after).bind(3, limit);
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    batch.items.emplace_back(st->column_int(0), st->column_text(1));
  }
  auto count = db.prepare("SELECT count(*) FROM import_items WHERE job_id = ?1");
  if (!count) return fail(sql_error(db, count.error()));
  count->bind(1, job_id);
  if (auto row = count->step(); !row) return fail(sql_error(db, row.error()));
  batch.item_count = static_cast<std::uint64_t>(count->column_int(0));
  return batch;
}

void report_final(Run& run, ImportJobState state) {
  auto counts = through<Result<ImportJobCounts>>(
      run, [&](Library& library) { return import_job_counts(library.writer(), run.job_id); });
  if (counts && *counts) {
    std::lock_guard lock(run.shared.mutex);
    run.shared.counts = **counts;
  }
  run.progress(run.shared.copy(), state);
}

Flush batch_flush(Run& run, std::vector<ImportItemResult>& collected) {
  std::vector<ImportItemResult> group = std::move(collected);
  collected.clear();
  auto recorded = through<Result<std::vector<ImportItemSummary>>>(
      run, [&](Library& library) { return import_outcomes_record(library, group, run.options); });
  if (!recorded) {
    import_results_drop(group);
    return Flush::library_gone;
  }
  if (!*recorded) {
    std::fprintf(stderr, "import: a batch couldn't be recorded: %s\n", recorded->error().display().c_str());
    return Flush::record_error;
  }
  std::lock_guard known_lock(run.known.mutex);
  std::lock_guard counts_lock(run.shared.mutex);
  ImportJobCounts& c = run.shared.counts;
  for (const ImportItemSummary& s : **recorded) {
    if (c.pending > 0) --c.pending;
    switch (s.state) {
      case ImportItemState::imported:
        ++c.imported;
        if (s.code != kNoItemCode) ++c.with_code;
        if (s.probable_duplicate) ++c.with_other_book;
        break;
      case ImportItemState::duplicate:
        ++c.duplicates;
        break;
      case ImportItemState::skipped:
        ++c.skipped;
        break;
      case ImportItemState::failed:
        ++c.failed;
        break;
      case ImportItemState::pending:
        break;
    }
    if (s.sha256) run.known.files.hashes.insert(*s.sha256);
  }
  return Flush::ok;
}

void drop_result(const ImportItemResult& result) { import_results_drop({result}); }

struct Receiver {
  Run& run;
  bool recorded_once = false;  // in this pass
  Flush state = Flush::ok;
  bool last_paused = false;
};

void halt_workers(Run& run) { job_control_set(run.control, true); }

// Records the collected results now; marks failure and stops the workers.
void record_now(Receiver& rx, std::vector<ImportItemResult>& collected, Clock::time_point& last, JobSignal signal) {
  Flush done = batch_flush(rx.run, collected);
  if (done != Flush::ok) {
    rx.state = done;
    halt_workers(rx.run);
    return;
  }
  last = Clock::now();
  rx.recorded_once = true;
  rx.last_paused = signal == JobSignal::pause;
  rx.run.progress(rx.run.shared.copy(), shown_state(rx.last_paused));
}

void receive_loop(Receiver& rx, ResultChannel& channel) {
  Run& run = rx.run;
  std::vector<ImportItemResult> collected;
  Clock::time_point last = Clock::now();
  for (;;) {
    ImportItemResult result;
    ResultChannel::Wait got = channel.receive(std::chrono::milliseconds(100), result);
    if (got == ResultChannel::Wait::disconnected) break;
    if (got == ResultChannel::Wait::result) {
      if (rx.state != Flush::ok) {
        drop_result(result);
      } else {
        if (const auto* rec = std::get_if<IntakeRecord>(&result.outcome)) run.known.add_size(rec->file.size);
        collected.push_back(std::move(result));
      }
    }
    const JobSignal signal = job_signal_get(run.control);
    if (rx.state != Flush::ok) continue;
    const bool due =
        !collected.empty() && (!rx.recorded_once || collected.size() >= run.options.flush_batch ||
                               signal != JobSignal::run || Clock::now() - last >= run.options.flush_interval);
    if (due) {
      record_now(rx, collected, last, signal);
      continue;
    }
    if (signal == JobSignal::cancel) continue;
    const bool paused = signal == JobSignal::pause;
    if (paused != rx.last_paused) {
      auto set = through<Result<void>>(
          run, [&](Library& library) { return import_job_state_set(library, run.job_id, shown_state(paused)); });
      (void)set;
      run.progress(run.shared.copy(), shown_state(paused));
      rx.last_paused = paused;
    }
  }
  if (rx.state == Flush::ok && !collected.empty()) {
    Flush done = batch_flush(run, collected);
    if (done != Flush::ok) rx.state = done;
  } else {
    import_results_drop(collected);
  }
}

enum class PassEnd { again, done };

struct PassResult {
  PassEnd end = PassEnd::done;
  ImportRunOutcome outcome = ImportRunOutcome::none;
};

// Finishing with `state`; a pending item found while finishing starts a new pass.
PassResult run_finish(Run& run, ImportJobState state) {
  bool again = false;
  run.access([&](Library& library) {
    if (state == ImportJobState::finished) {
      auto left = batch_fetch(library, run.job_id, 0, 1);
      if (left && !left->items.empty()) {
        again = true;
        return;
      }
    }
    (void)import_job_state_set(library, run.job_id, state);
  });
  if (again) return {PassEnd::again, ImportRunOutcome::none};
  report_final(run, state);
  return {PassEnd::done, static_cast<ImportRunOutcome>(state)};
}

IntakeContext context_for(Run& run) {
  IntakeContext context;
  context.staging_folder = import_staging_folder(run.root);
  std::error_code ec;
  fs::path canonical = fs::canonical(run.root, ec);
  if (!ec) context.library_root = canonical;
  context.cover_root = run.options.cover_root;
  context.sidecar_folder = run.options.sidecar_folder;
  context.path_map = run.options.path_map;
  context.known = &run.known;
  context.durable_copies = run.options.durable_copies;
  return context;
}

// One batch on the workers; answers whether the pass goes on.
std::optional<PassResult> batch_run(Run& run, const IntakeContext& context, Batch& batch, Receiver& rx) {
  IntakeBatch shared;
  shared.items = std::move(batch.items);
  const unsigned workers = std::max(1u, run.options.worker_count);
  ResultChannel channel(workers);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i)
    threads.emplace_back([&] { import_intake_worker(context, shared, run.control, channel); });
  receive_loop(rx, channel);
  for (std::thread& t : threads) t.join();
  if (rx.state == Flush::library_gone) return PassResult{PassEnd::done, ImportRunOutcome::stopped};
  if (rx.state == Flush::record_error) {
    run.access([&](Library& library) { (void)import_job_state_set(library, run.job_id, ImportJobState::interrupted); });
    report_final(run, ImportJobState::interrupted);
    return PassResult{PassEnd::done, ImportRunOutcome::stopped};
  }
  if (job_signal_get(run.control) == JobSignal::cancel) return run_finish(run, ImportJobState::cancelled);
  return std::nullopt;
}

// The start step: fills `job` when there is a job to run; answers whether
// the step ran and the error it met.
bool job_start(Run& run, std::optional<ImportJobInfo>& job, std::optional<LibraryError>& error) {
  return run.access([&](Library& library) {
    auto latest = import_job_latest(library.writer());
    if (!latest) {
      error = latest.error();
      return;
    }
    if (!*latest || (*latest)->state == ImportJobState::cancelled || (*latest)->state == ImportJobState::finished)
      return;
    const bool paused = job_signal_get(run.control) == JobSignal::pause;
    if (auto set = import_job_state_set(library, (*latest)->id, shown_state(paused)); !set) {
      error = set.error();
      return;
    }
    auto hashes = file_hashes_read(library.writer());
    if (!hashes) {
      error = hashes.error();
      return;
    }
    std::lock_guard lock(run.known.mutex);
    run.known.files = std::move(*hashes);
    run.root = library.root;
    job = std::move(*latest);
  });
}

Result<PassResult> pass_run(Run& run) {
  job_control_set(run.control, false);
  std::optional<ImportJobInfo> job;
  std::optional<LibraryError> error;
  if (!job_start(run, job, error)) return PassResult{PassEnd::done, ImportRunOutcome::none};
  if (error) return fail(*error);
  if (!job) return PassResult{PassEnd::done, ImportRunOutcome::none};
  run.job_id = job->id;
  const IntakeContext context = context_for(run);
  {
    std::lock_guard lock(run.shared.mutex);
    run.shared.counts = job->counts;
  }
  Receiver rx{run};
  rx.last_paused = job_signal_get(run.control) == JobSignal::pause;
  run.progress(run.shared.copy(), shown_state(rx.last_paused));
  std::int64_t last_id = 0;
  for (;;) {
    auto fetched = through<Result<Batch>>(
        run, [&](Library& library) { return batch_fetch(library, run.job_id, last_id, kBatchSize); });
    if (!fetched || !*fetched) return PassResult{PassEnd::done, ImportRunOutcome::stopped};
    Batch& batch = **fetched;
    {
      std::lock_guard lock(run.shared.mutex);
      if (batch.item_count > run.shared.counts.total) {
        const std::uint64_t added = batch.item_count - run.shared.counts.total;
        run.shared.counts.total += added;
        run.shared.counts.pending += added;
      }
    }
    if (batch.items.empty()) return run_finish(run, ImportJobState::finished);
    last_id = batch.items.back().first;
    if (auto ended = batch_run(run, context, batch, rx)) return *ended;
  }
}

}  // namespace

Result<ImportRunOutcome> import_job_run(const LibraryAccess& access, JobControl& control,
                                        const ImportRunOptions& options, const ImportProgress& progress) {
  Run run{access, control, options, progress, {}, {}, 0, {}};
  for (;;) {
    auto pass = pass_run(run);
    if (!pass) return fail(pass.error());
    if (pass->end == PassEnd::done) return pass->outcome;
  }
}

}  // namespace tarno::import
