// The pages' way to the back end: `invoke` calls a command by name with an
// argument object and settles with its answer; `listen` subscribes to one
// application event. Both go through a transport: in the application the
// object the desktop shell injects into the top frame, in tests a fake.
// Every rejection reaches callers as a UiError (code, message, detail).

export const UI_ERROR_CODES = [
  "invalid_request",
  "not_found",
  "conflict",
  "disk_full",
  "read_only",
  "internal",
] as const;

export type UiErrorCode = (typeof UI_ERROR_CODES)[number];

export class UiError extends Error {
  readonly code: UiErrorCode;
  readonly detail?: string;

  constructor(code: UiErrorCode, message: string, detail?: string) {
    super(message);
    this.name = "UiError";
    this.code = code;
    if (detail !== undefined) this.detail = detail;
  }
}

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

// What the desktop shell offers a page (see the shell's injected script).
export interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler, options?: ListenOptions): Unlisten;
  // Bytes as the request body, the other argument in a header.
  invokeRaw?(name: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  readonly label?: string;
}

export interface ListenOptions {
  // Only events addressed to this window's label.
  ownWindow?: boolean;
}

function isUiErrorCode(value: unknown): value is UiErrorCode {
  return typeof value === "string" && (UI_ERROR_CODES as readonly string[]).includes(value);
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// Turns whatever a rejected call carried into the one error type of the pages:
// an IpcError object keeps its class, message and reason; anything else (the
// shell's own texts, argument errors, unknown classes) becomes "internal".
export function toUiError(value: unknown): UiError {
  if (value instanceof UiError) return value;
  if (value !== null && typeof value === "object" && !(value instanceof Error)) {
    const { code, message, detail } = value as Record<string, unknown>;
    if (isUiErrorCode(code)) {
      return new UiError(
        code,
        typeof message === "string" ? message : "",
        typeof detail === "string" ? detail : undefined,
      );
    }
  }
  return new UiError("internal", textOf(value));
}

// Absent optional arguments travel as null so that the back end sees the key.
function withNulls(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) out[key] = value === undefined ? null : value;
  return out;
}

export interface Bridge {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  invokeRaw<T = unknown>(name: string, body: Uint8Array, headers: Record<string, string>): Promise<T>;
  listen(event: string, handler: EventHandler, options?: ListenOptions): Promise<Unlisten>;
}

export function createBridge(transport: Transport | undefined): Bridge {
  return {
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      if (!transport) throw new UiError("internal", "the desktop shell is not available");
      try {
        return (await transport.invoke(name, withNulls(args))) as T;
      } catch (error) {
        throw toUiError(error);
      }
    },
    async invokeRaw<T>(name: string, body: Uint8Array, headers: Record<string, string>): Promise<T> {
      if (!transport?.invokeRaw) throw new UiError("internal", "raw calls are not available");
      try {
        return (await transport.invokeRaw(name, body, headers)) as T;
      } catch (error) {
        throw toUiError(error);
      }
    },
    async listen(event: string, handler: EventHandler, options?: ListenOptions): Promise<Unlisten> {
      if (!transport) return () => {};
      return options ? transport.listen(event, handler, options) : transport.listen(event, handler);
    },
  };
}

declare global {
  interface Window {
    __TARNO_IPC__?: Transport;
  }
}

export function shellTransport(): Transport | undefined {
  return typeof window === "undefined" ? undefined : window.__TARNO_IPC__;
}

// Outside the desktop shell the pages run on the demo back end, loaded on
// first use. Handlers registered before it arrives are handed over then.
export function lazyTransport(load: () => Promise<Transport>): Transport {
  let loaded: Promise<Transport> | undefined;
  const get = () => (loaded ??= load());
  return {
    invoke: (name, args) => get().then((t) => t.invoke(name, args)),
    invokeRaw: (name, body, headers) =>
      get().then((t) => (t.invokeRaw ? t.invokeRaw(name, body, headers) : Promise.reject("raw calls are not available"))),
    listen(event, handler, options) {
      let remove: Unlisten | undefined;
      let removed = false;
      void get().then((t) => {
        if (!removed) remove = t.listen(event, handler, options);
      });
      return () => {
        removed = true;
        remove?.();
      };
    },
  };
}
