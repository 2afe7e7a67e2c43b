/**
 * The text to show for a rejected command: the `message` of the backend's
 * error object, else the rejection itself as text (some commands and the
 * shell's own refusals reject with a bare string).
 */
export function errorText(error: unknown): string {
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
