// Timing marks of the reader page (first page drawn, page turns). They go to
// the browser's performance timeline; in a self-test session (the process
// test's probe sets the flag) they are also handed to the probe, which
// answers the command "reader_selftest_mark" that the application itself
// does not have.
import { shellTransport } from "../shell/bridge";

export function reportMark(name: string, selftest: boolean, durationMs?: number): void {
  try {
    performance.mark(`tb-${name}`);
  } catch {
    // A timeline that refuses marks changes nothing for the reader.
  }
  if (!selftest) return;
  const args: Record<string, unknown> = { name, pageMs: Math.round(performance.now()) };
  if (durationMs !== undefined) args.durationMs = Math.round(durationMs);
  shellTransport()?.invoke("reader_selftest_mark", args).catch(() => undefined);
}
