// Fetching a book's parts from the reader scheme (or, in demo mode, from the
// sample book held in the page), with the answer checks of the reader.
import { isDemo } from "../shell/api";
import { PartError, failureOfStatus, partUrl, typeAccepted } from "./session";

export interface Part {
  type: string;
  bytes: ArrayBuffer;
}

export type PartFetcher = (name: string, expectedType?: string) => Promise<Part>;

export function schemeFetcher(baseUrl: string, names: Set<string>): PartFetcher {
  return async (name, expectedType) => {
    if (!names.has(name)) throw new PartError("reader_forbidden");
    let answer: Response;
    try {
      answer = await fetch(partUrl(baseUrl, name), { credentials: "omit", cache: "no-store" });
    } catch {
      throw new PartError("reader_corrupt");
    }
    if (!answer.ok) throw new PartError(failureOfStatus(answer.status));
    const type = answer.headers.get("content-type");
    if (!typeAccepted(type, expectedType)) throw new PartError("reader_corrupt");
    return { type: (type ?? "").split(";")[0].trim().toLowerCase(), bytes: await answer.arrayBuffer() };
  };
}

export async function pageFetcher(baseUrl: string, names: Set<string>): Promise<PartFetcher> {
  if (isDemo()) {
    const demo = await import("../demo/reader_book");
    return demo.demoFetcher;
  }
  return schemeFetcher(baseUrl, names);
}

export function textOf(part: Part): string {
  return new TextDecoder().decode(part.bytes);
}
