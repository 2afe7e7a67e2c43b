import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@shared/styles.css";
// The bridge loads with the page, so the shell can reach it from the start.
import "@shared/bridge";
import { SettingsApp } from "./app/SettingsApp";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <SettingsApp />
  </StrictMode>,
);
