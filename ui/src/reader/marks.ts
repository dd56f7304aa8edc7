// Timing marks of the reader page (first page drawn, page turns). They go to
// the browser's performance timeline; in a self-test session (the process
// test's probe sets the flag) they are also handed to the probe, which
// answers the command "reader_selftest_mark" that the application itself
// does not have.
import { shellTransport } from "../shell/bridge";

export interface MarkFacts {
  durationMs?: number; // from the action to the drawn result
  taskMs?: number; // the action's own synchronous work
  cfi?: string;
}

export function reportMark(name: string, selftest: boolean, facts: MarkFacts = {}): void {
  try {
    performance.mark(`tb-${name}`);
  } catch {
    // A timeline that refuses marks changes nothing for the reader.
  }
  if (!selftest) return;
  const args: Record<string, unknown> = { name, pageMs: Math.round(performance.now()) };
  if (facts.durationMs !== undefined) args.durationMs = Math.round(facts.durationMs);
  if (facts.taskMs !== undefined) args.taskMs = Math.round(facts.taskMs * 10) / 10;
  if (facts.cfi !== undefined) args.cfi = facts.cfi;
  shellTransport()
    ?.invoke("reader_selftest_mark", args).catch(() => undefined);
}

// The mark once the browser has drawn what was just laid out.
export function reportMarkAfterPaint(name: string, selftest: boolean, facts: MarkFacts = {}, since?: number): void {
  requestAnimationFrame(() =>
    setTimeout(() => reportMark(name, selftest, since === undefined ? facts : { ...facts, durationMs: performance.now() - since }), 0),
  );
}
