// The composition root: wires the layers, then renders the shell.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { registerServiceWorker } from "../client/serviceWorkerRegistration";
import { writeStoresWhenPageHides } from "../foundation/persist";
import { loadBuiltinMasks } from "../store/mask";
import { wireApplication } from "./wiring";
import { App } from "./App";

wireApplication();
registerServiceWorker();
// Stores waiting to be written go to storage at once when the page is hidden or closed.
writeStoresWhenPageHides();
// The built-in masks are fetched once; their list fills in when they arrive.
void loadBuiltinMasks();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
