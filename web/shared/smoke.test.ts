import { describe, expect, it } from "vitest";

describe("page test set-up", () => {
  it("runs in a DOM", () => {
    document.body.innerHTML = "<p>ok</p>";
    expect(document.querySelector("p")?.textContent).toBe("ok");
  });
});
