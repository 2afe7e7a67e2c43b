// The recorder window's page. It loads hidden at program start and lives as
// long as the program; it listens for the dictation hotkey from then on.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { resetHotkeyState } from "@shared/backend";
import "@shared/styles.css";
import { RecorderOverlay } from "./RecorderOverlay";

// The document and body are transparent (recorder.html), so only the pill is seen.
document.addEventListener("contextmenu", (event) => event.preventDefault());
// Whatever the shell's hotkey flag held before this page loaded, the next press starts.
resetHotkeyState().catch(() => {});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RecorderOverlay />
  </StrictMode>,
);
