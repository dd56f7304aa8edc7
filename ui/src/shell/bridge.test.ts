import { describe, expect, it } from "vitest";
import { createBridge, toUiError, Transport, UiError } from "./bridge";

// A stand-in for the desktop shell: records calls, answers from a table and
// delivers events to the handlers registered through it.
function fakeTransport(answers: Record<string, { ok: boolean; value: unknown }>) {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const transport: Transport = {
    invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) return Promise.reject(`Command ${name} not found`);
      return answer.ok ? Promise.resolve(answer.value) : Promise.reject(answer.value);
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
  return { transport, calls, emit };
}

describe("rejections become UiError", () => {
  const same = new UiError("conflict", "busy", "library_locked");
  const cases: Array<{ name: string; value: unknown; code: string; message: string; detail?: string }> = [
    { name: "plain text from the shell", value: "Command nope not found", code: "internal", message: "Command nope not found" },
    {
      name: "IpcError with reason",
      value: { code: "not_found", message: "no such book", detail: "reader_not_found" },
      code: "not_found",
      message: "no such book",
      detail: "reader_not_found",
    },
    { name: "IpcError without reason", value: { code: "disk_full", message: "full" }, code: "disk_full", message: "full" },
    {
      name: "object with an unknown class",
      value: { code: "weird", message: "x" },
      code: "internal",
      message: '{"code":"weird","message":"x"}',
    },
    { name: "object without a class", value: { message: "x" }, code: "internal", message: '{"message":"x"}' },
    { name: "script error", value: new TypeError("boom"), code: "internal", message: "boom" },
    { name: "number", value: 42, code: "internal", message: "42" },
    { name: "null", value: null, code: "internal", message: "null" },
    { name: "undefined", value: undefined, code: "internal", message: "undefined" },
    { name: "already a UiError", value: same, code: "conflict", message: "busy", detail: "library_locked" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { transport } = fakeTransport({ cmd_fails: { ok: false, value: c.value } });
      const error = await createBridge(transport)
        .invoke("cmd_fails")
        .then(
          () => undefined,
          (e: unknown) => e,
        );
      expect(error).toBeInstanceOf(UiError);
      const ui = error as UiError;
      expect(ui.code).toBe(c.code);
      expect(ui.message).toBe(c.message);
      expect(ui.detail).toBe(c.detail);
      if (c.value instanceof UiError) expect(ui).toBe(c.value);
    });
  }

  it("keeps a UiError as it is", () => {
    expect(toUiError(same)).toBe(same);
  });
});

describe("invoke", () => {
  it("sends the name and the arguments, absent ones as null, and resolves with the answer", async () => {
    const { transport, calls } = fakeTransport({ get_app_info: { ok: true, value: { version: "2.4.0" } } });
    const bridge = createBridge(transport);
    await expect(bridge.invoke("get_app_info", { bookId: 7, folder: undefined })).resolves.toEqual({ version: "2.4.0" });
    await bridge.invoke("get_app_info");
    expect(calls).toEqual([
      { name: "get_app_info", args: { bookId: 7, folder: null } },
      { name: "get_app_info", args: {} },
    ]);
  });

  it("rejects with an internal error outside the desktop shell", async () => {
    await expect(createBridge(undefined).invoke("get_app_info")).rejects.toMatchObject({ code: "internal" });
  });
});

describe("listen", () => {
  it("hands payloads to the handler until it is removed", async () => {
    const { transport, emit } = fakeTransport({});
    const seen: unknown[] = [];
    const unlisten = await createBridge(transport).listen("books-changed", (p) => seen.push(p));
    emit("books-changed", { ids: [1] });
    emit("library-status", { open: true });
    unlisten();
    emit("books-changed", { ids: [2] });
    expect(seen).toEqual([{ ids: [1] }]);
  });

  it("resolves to a harmless remover outside the desktop shell", async () => {
    const unlisten = await createBridge(undefined).listen("books-changed", () => {});
    expect(() => unlisten()).not.toThrow();
  });
});
