// A sign-in attempt: the service's sign-in page opens in the default browser
// with a fresh session id, and the page polls "/auth/token" for the outcome.
import { openUrl } from "@shared/bridge/opener";
import { cloudGet, cloudUrl, isJsonObject } from "../cloud/requests";
import { completeSignIn, type TokenPollResponse } from "./storedSignIn";

export const POLL_INTERVAL_MS = 2000;
/** At most this many polls, the last about 300 s after the start. */
export const MAX_POLLS = 150;

/** 16 random bytes from the platform's secure source, as 32 lower-case hex digits. */
export function newSessionId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export interface SignInAttemptOptions {
  /** Told true once polling starts and false once it ends. */
  onPollingChange: (polling: boolean) => void;
  /** Called after the sign-in has been stored, before the page-wide notification. */
  onSignedIn?: () => void;
}

/**
 * One attempt. It owns its timer and ends on success, on "expired", on the
 * tick after the last poll, or when stopped; once it has ended, replies to
 * its polls that are still on their way are ignored, so the success steps
 * run at most once.
 */
export class SignInAttempt {
  readonly sessionId = newSessionId();
  private polls = 0;
  private timer: ReturnType<typeof setInterval> | undefined;
  private ended = false;

  constructor(private readonly options: SignInAttemptOptions) {}

  /** Opens the browser and starts polling; when the browser cannot be opened, the attempt ends unstarted. */
  async start(): Promise<void> {
    try {
      await openUrl(cloudUrl(`/auth/signin?session_id=${this.sessionId}`));
    } catch {
      this.ended = true;
      return;
    }
    if (this.ended) return;
    this.options.onPollingChange(true);
    this.timer = setInterval(() => this.tick(), POLL_INTERVAL_MS);
  }

  /** Ends the attempt: no further polls, and late replies change nothing. */
  stop(): void {
    if (this.ended) return;
    this.ended = true;
    if (this.timer !== undefined) {
      clearInterval(this.timer);
      this.options.onPollingChange(false);
    }
  }

  private tick(): void {
    this.polls += 1;
    if (this.polls > MAX_POLLS) {
      this.stop();
      return;
    }
    void this.poll();
  }

  private async poll(): Promise<void> {
    let reply: unknown;
    try {
      const response = await cloudGet(`/auth/token?session_id=${this.sessionId}`);
      reply = await response.json();
    } catch {
      return; // The next tick polls again.
    }
    if (this.ended || !isJsonObject(reply)) return;
    const answer = reply as TokenPollResponse;
    if (answer.status === "ok" && typeof answer.token === "string" && answer.token !== "") {
      this.stop();
      await completeSignIn({ ...answer, token: answer.token }, this.options.onSignedIn);
    } else if (answer.status === "expired") {
      this.stop();
    }
  }
}
