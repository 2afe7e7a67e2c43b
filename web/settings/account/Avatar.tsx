import type { AuthUser } from "./useAuthUser";

/**
 * A picture address the page may load: https, or an image carried in a data
 * URL. Anything else from the service (http, javascript:, file:, another
 * scheme) is not loaded and the letter shows instead.
 */
export function isShowablePicture(url: string): boolean {
  const lower = url.trim().toLowerCase();
  return lower.startsWith("https://") || lower.startsWith("data:image/");
}

/** The capital of an avatar: the first character of the name, else of the address, else the fall-back. */
export function avatarLetter(user: Pick<AuthUser, "name" | "email">, fallback: string): string {
  const first = Array.from(user.name || user.email)[0];
  return (first ?? fallback).toUpperCase();
}

interface AvatarProps {
  user: AuthUser;
  /** Diameter in pixels. */
  size: number;
  /** The letter when there is neither name nor address. */
  fallback: string;
  /** The Account tab's larger avatar: a border round the picture and a bold letter. */
  prominent?: boolean;
}

/** The user's picture cut to a circle, or a dark circle with a white capital. */
export function Avatar({ user, size, fallback, prominent }: AvatarProps) {
  const style = { width: size, height: size };
  if (user.imageUrl !== "" && isShowablePicture(user.imageUrl)) {
    return (
      <img
        src={user.imageUrl}
        alt=""
        style={style}
        referrerPolicy="no-referrer"
        className={`shrink-0 rounded-full object-cover ${prominent ? "border border-[#e0d8ce]" : ""}`}
      />
    );
  }
  return (
    <div
      style={{ ...style, fontSize: Math.round(size * 0.42) }}
      className={`flex shrink-0 items-center justify-center rounded-full bg-[#3d3529] text-white ${prominent ? "font-bold" : "font-medium"}`}
      aria-hidden="true"
    >
      {avatarLetter(user, fallback)}
    </div>
  );
}
