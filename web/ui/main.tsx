// The composition root: wires the layers, then renders the shell.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { registerServiceWorker } from "../client/serviceWorkerRegistration";
import { wireApplication } from "./wiring";
import { App } from "./App";

wireApplication();
registerServiceWorker();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
