// Runs before every page test file (Vitest's setup file): after each test,
// whatever it rendered is unmounted, the real clock is back and every spy is
// restored, so no test leans on what an earlier one left behind.
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
