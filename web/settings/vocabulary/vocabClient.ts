// The user's vocabulary on the cloud service, called straight from the page
// with the sign-in token (read afresh before every call; nothing is cached).
// No time-out and no repetition of a failed request.
import { cloudUrl, isJsonObject, readAuthToken } from "../cloud/requests";

/** The service's identifier of an entry: compared for equality and put into the removal path, nothing else. */
export type VocabId = string | number;

export interface VocabReplacement {
  id: VocabId;
  /** The word dictation often mishears. */
  from: string;
  /** The word to put in its place. */
  to: string;
}

export interface VocabTerm {
  id: VocabId;
  word: string;
}

export interface VocabList {
  replacements: VocabReplacement[];
  terms: VocabTerm[];
}

/** The body of an add request; its keys go out in this order. A term goes out under `from`. */
export type VocabAddRequest = { kind: "replacement"; from: string; to: string } | { kind: "term"; from: string };

const VOCAB_PATH = "/api/v1/vocab";
export const SIGN_IN_NEEDED = "Please sign in to use the dictionary.";

function request(method: string, path: string, token: string, body?: VocabAddRequest): Promise<Response> {
  const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
  if (body) headers["Content-Type"] = "application/json";
  return fetch(cloudUrl(path), {
    method,
    headers,
    body: body && JSON.stringify(body),
    credentials: "omit",
  });
}

async function tokenOrFail(): Promise<string> {
  const token = await readAuthToken();
  if (token === undefined) throw new Error(SIGN_IN_NEEDED);
  return token;
}

/** Both lists; empty, with nothing sent, when nobody is signed in. */
export async function fetchVocab(): Promise<VocabList> {
  const token = await readAuthToken();
  if (token === undefined) return { replacements: [], terms: [] };
  const response = await request("GET", VOCAB_PATH, token);
  if (!response.ok) throw new Error(`Failed to load dictionary (${response.status})`);
  return (await response.json()) as VocabList;
}

/** Sends an add request and answers the service's reply. */
export async function postVocab(body: VocabAddRequest): Promise<Record<string, unknown>> {
  const token = await tokenOrFail();
  const response = await request("POST", VOCAB_PATH, token, body);
  if (!response.ok) {
    const refusal: unknown = await response.json().catch(() => ({}));
    const error = isJsonObject(refusal) ? refusal.error : undefined;
    throw new Error(typeof error === "string" && error !== "" ? error : `Add failed (${response.status})`);
  }
  const reply: unknown = await response.json();
  return isJsonObject(reply) ? reply : {};
}

export async function addReplacement(from: string, to: string): Promise<VocabReplacement> {
  const reply = await postVocab({ kind: "replacement", from, to });
  return { id: reply.id as VocabId, from, to };
}

export async function addTerm(word: string): Promise<VocabTerm> {
  const reply = await postVocab({ kind: "term", from: word });
  return { id: reply.id as VocabId, word };
}

/**
 * The path of one entry. The id is encoded, so no "/", "?" or "#" in it can
 * reach another address; an empty id or a dot segment would name the list or
 * its parent whatever the encoding, so it names none.
 */
export function entryPath(id: VocabId): string | undefined {
  const segment = encodeURIComponent(String(id));
  return ["", ".", ".."].includes(segment) ? undefined : `${VOCAB_PATH}/${segment}`;
}

/** Removes an entry. */
export async function deleteVocabEntry(id: VocabId): Promise<void> {
  const token = await tokenOrFail();
  const path = entryPath(id);
  if (path === undefined) throw new Error(`Cannot delete an entry whose id is "${String(id)}"`);
  const response = await request("DELETE", path, token);
  if (!response.ok) throw new Error(`Delete failed (${response.status})`);
}
