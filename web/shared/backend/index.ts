// The backend as the pages see it: typed commands, events and records.
export * from "./commands";
export * from "./events";
export * from "./types";
