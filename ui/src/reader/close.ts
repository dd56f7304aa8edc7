// The reader page's side of closing: the back end calls
// window.__taReaderCloseRequested when the user closes the window; the page
// saves what it has (at most `limitMs`) and then closes its window with
// `reader_close`. A second call while a close runs does nothing; a failed
// close lets the next call try again.

export type Saver = () => Promise<unknown>;

declare global {
  interface Window {
    __taReaderCloseRequested?: () => void;
  }
}

export function withLimit(work: Promise<unknown>, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    work.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export function makeCloser(save: Saver, close: () => Promise<unknown>, limitMs: number): () => Promise<void> {
  let closing = false;
  return async () => {
    if (closing) return;
    closing = true;
    await withLimit(save(), limitMs);
    try {
      await close();
    } catch {
      closing = false;
    }
  };
}

// Installs the hook; answers its removal.
export function installCloseHook(closer: () => Promise<void>): () => void {
  const hook = () => void closer();
  window.__taReaderCloseRequested = hook;
  return () => {
    if (window.__taReaderCloseRequested === hook) delete window.__taReaderCloseRequested;
  };
}
