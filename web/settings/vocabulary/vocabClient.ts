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

/** The lists as the page takes them from the service, with the number of entries it could not read. */
export interface ReadVocabList extends VocabList {
  unreadable: number;
}

export const UNREADABLE_LIST = "The dictionary service sent a list this page cannot read.";

/** The longest word, replacement or text id the page takes from the service, in UTF-16 units. */
export const MAX_ENTRY_TEXT = 1000;

const isEntryText = (value: unknown): value is string => typeof value === "string" && value.length <= MAX_ENTRY_TEXT;

/** An id as the service gives it: a text that is not empty, or a finite number. */
function isVocabId(value: unknown): value is VocabId {
  return (isEntryText(value) && value !== "") || (typeof value === "number" && Number.isFinite(value));
}

function readReplacement(entry: unknown): VocabReplacement | undefined {
  if (!isJsonObject(entry) || !isVocabId(entry.id) || !isEntryText(entry.from) || !isEntryText(entry.to)) return undefined;
  return { id: entry.id, from: entry.from, to: entry.to };
}

function readTerm(entry: unknown): VocabTerm | undefined {
  if (!isJsonObject(entry) || !isVocabId(entry.id) || !isEntryText(entry.word)) return undefined;
  return { id: entry.id, word: entry.word };
}

/** One of the two lists: a missing (or null) one counts as empty, anything else but an array as unreadable. */
function readEntries<T>(list: unknown, read: (entry: unknown) => T | undefined): { entries: T[]; unreadable: number } {
  if (list === undefined || list === null) return { entries: [], unreadable: 0 };
  if (!Array.isArray(list)) throw new Error(UNREADABLE_LIST);
  const entries = list.map(read).filter((entry): entry is T => entry !== undefined);
  return { entries, unreadable: list.length - entries.length };
}

/**
 * The service's list reply checked before use: a reply that is no JSON object,
 * or a list in it that is no array, fails with `UNREADABLE_LIST`; an entry
 * that lacks its id or its texts, or whose text is too long, is left out and
 * counted.
 */
function readVocabList(reply: unknown): ReadVocabList {
  if (!isJsonObject(reply)) throw new Error(UNREADABLE_LIST);
  const replacements = readEntries(reply.replacements, readReplacement);
  const terms = readEntries(reply.terms, readTerm);
  return {
    replacements: replacements.entries,
    terms: terms.entries,
    unreadable: replacements.unreadable + terms.unreadable,
  };
}

/** Both lists; empty, with nothing sent, when nobody is signed in. */
export async function fetchVocab(): Promise<ReadVocabList> {
  const token = await readAuthToken();
  if (token === undefined) return { replacements: [], terms: [], unreadable: 0 };
  const response = await request("GET", VOCAB_PATH, token);
  if (!response.ok) throw new Error(`Failed to load dictionary (${response.status})`);
  return readVocabList(await response.json());
}

/** Sends an add request and answers the service's reply. */
export async function postVocab(body: VocabAddRequest): Promise<Record<string, unknown>> {
  const token = await tokenOrFail();
  const response = await request("POST", VOCAB_PATH, token, body);
  if (!response.ok) {
    const refusal: unknown = await response.json().catch(() => ({}));
    const error = isJsonObject(refusal) ? refusal.error : undefined;
    throw new Error(typeof error === "string" && error !== "" ? shownReason(error) : `Add failed (${response.status})`);
  }
  const reply: unknown = await response.json();
  return isJsonObject(reply) ? reply : {};
}

/** The longest refusal reason shown as the service words it; a longer one is cut. */
export const MAX_REASON = 300;

function shownReason(reason: string): string {
  if (reason.length <= MAX_REASON) return reason;
  // Cut between two characters, not inside one written as a surrogate pair.
  return `${reason.slice(0, MAX_REASON).replace(/[\uD800-\uDBFF]$/, "")}…`;
}

export const NO_ENTRY_ID = "Add failed (the reply names no entry id)";

/** The new entry's id from an add reply; without a usable one the add counts as failed. */
async function addedId(body: VocabAddRequest): Promise<VocabId> {
  const { id } = await postVocab(body);
  if (!isVocabId(id)) throw new Error(NO_ENTRY_ID);
  return id;
}

export async function addReplacement(from: string, to: string): Promise<VocabReplacement> {
  return { id: await addedId({ kind: "replacement", from, to }), from, to };
}

export async function addTerm(word: string): Promise<VocabTerm> {
  return { id: await addedId({ kind: "term", from: word }), word };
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
