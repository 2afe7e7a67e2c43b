import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@shared/styles.css";
// The bridge loads with the page, so the shell can reach it from the start.
import "@shared/bridge";

function SettingsApp() {
  return <div className="p-4 text-sm">Tarnwick</div>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <SettingsApp />
  </StrictMode>,
);
