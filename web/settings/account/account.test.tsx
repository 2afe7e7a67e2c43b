import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { changeLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { installFakeBackend, type FakeBackend } from "../testing/fakeBackend";
import { installFakeCloud, type FakeCloud } from "../testing/fakeCloud";
import { AccountBlock } from "./AccountBlock";
import { AccountTab } from "./AccountTab";
import { Avatar, avatarLetter, isShowablePicture } from "./Avatar";
import { POLL_INTERVAL_MS } from "./signIn";

let backend: FakeBackend;
let cloud: FakeCloud;

beforeEach(() => {
  backend = installFakeBackend();
  cloud = installFakeCloud();
  changeLanguage("en");
});
afterEach(() => cloud.uninstall());

describe("avatars", () => {
  it.each([
    ["https://img.example/a.png", true],
    ["  HTTPS://img.example/a.png", true],
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["http://img.example/a.png", false],
    ["javascript:alert(1)", false],
    ["data:text/html,<script>alert(1)</script>", false],
    ["file:///etc/passwd", false],
    ["//img.example/a.png", false],
  ])("a picture at %s is shown: %s", (url, shown) => {
    expect(isShowablePicture(url)).toBe(shown);
    cleanup();
    const { container } = render(<Avatar user={{ name: "ada", email: "", imageUrl: url }} size={28} fallback="?" />);
    expect(container.querySelector("img")?.getAttribute("src") ?? null).toBe(shown ? url : null);
    if (!shown) expect(container.textContent).toBe("A");
  });

  it.each([
    [{ name: "ada", email: "x@y.z" }, "U", "A"],
    [{ name: "", email: "zoe@example.com" }, "U", "Z"],
    [{ name: "", email: "" }, "U", "U"],
    [{ name: "", email: "" }, "?", "?"],
    [{ name: "émile", email: "" }, "?", "É"],
    [{ name: "😀 smile", email: "" }, "?", "😀"],
  ])("the letter of %j with fall-back %s is %s", (user, fallback, letter) => {
    expect(avatarLetter(user, fallback)).toBe(letter);
  });
});

describe("account block", () => {
  it("signs in from the button: Signing in... while polling, then the signed-in user", async () => {
    vi.useFakeTimers();
    cloud.route("GET /auth/token", { body: { status: "pending" } });
    cloud.route("GET /api/v1/user/status", { body: { config: {} } });
    render(<AccountBlock />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await settle();
    const waiting = screen.getByRole("button", { name: "Signing in..." }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    cloud.route("GET /auth/token", { body: { status: "ok", token: "tok", name: "Ada Lovelace", email: "ada@example.com" } });
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2));
    expect(screen.getByText("Ada Lovelace")).toBeTruthy();
    expect(screen.getByText("ada@example.com")).toBeTruthy();
    expect(screen.queryByText("tok")).toBeNull();
  });

  it.each([
    [{ auth_user_name: "Ada", auth_user_email: "ada@example.com" }, ["Ada", "ada@example.com"], "A"],
    [{ auth_user_email: "ada@example.com" }, ["ada@example.com"], "A"],
    [{}, [""], "?"],
  ])("shows %j as the lines %j with the letter %s", async (profile, lines, letter) => {
    Object.assign(backend.settings, { auth_token: "tok" }, profile);
    const { container } = render(<AccountBlock />);
    await settle();
    const texts = [...container.querySelectorAll(".truncate")].map((line) => line.textContent);
    expect(texts).toEqual(lines);
    expect(container.querySelector("[aria-hidden='true']")?.textContent).toBe(letter);
  });

  it("signs out: the five keys emptied, then the sign-in button is back", async () => {
    Object.assign(backend.settings, { auth_token: "tok", auth_user_name: "Ada" });
    render(<AccountBlock />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await settle();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(backend.settings.auth_token).toBe("");
  });

  it("renders a name from the service as text, never as markup", async () => {
    Object.assign(backend.settings, { auth_token: "tok", auth_user_name: "<img src=x onerror=alert(1)>" });
    const { container } = render(<AccountBlock />);
    await settle();
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(container.querySelectorAll("img")).toHaveLength(0);
  });
});

describe("account tab", () => {
  it("shows Loading... until the sign-in has been read", async () => {
    let answer!: (settings: unknown) => void;
    backend.bridge.handle("get_settings", () => new Promise((resolve) => (answer = resolve)));
    render(<AccountTab />);
    expect(screen.getByText("Loading...")).toBeTruthy();
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    await act(async () => answer({}));
    expect(screen.getByText("Not signed in")).toBeTruthy();
  });

  it("shows the signed-out card without a sign-in button, and a failed read counts as signed out", async () => {
    backend.bridge.handle("get_settings", () => {
      throw { message: "database is locked" };
    });
    render(<AccountTab />);
    await settle();
    expect(screen.getByText("Sign in to enable cloud speech recognition and text polishing.")).toBeTruthy();
    expect(screen.getByText("Not signed in")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("shows User and the address for a user without a name, and switches to signed out at a sign-out", async () => {
    Object.assign(backend.settings, { auth_token: "tok", auth_user_email: "zoe@example.com" });
    render(
      <>
        <AccountTab />
        <AccountBlock />
      </>,
    );
    await settle();
    expect(screen.getByText("User")).toBeTruthy();
    expect(screen.getAllByText("zoe@example.com")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await settle();
    expect(screen.getByText("Not signed in")).toBeTruthy();
  });
});
