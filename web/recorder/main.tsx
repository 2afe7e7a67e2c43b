import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@shared/styles.css";

function RecorderApp() {
  return <div />;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RecorderApp />
  </StrictMode>,
);
