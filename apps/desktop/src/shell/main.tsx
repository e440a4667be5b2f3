// Entry point of the web UI.
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { inDesktopHost } from "./bridge";

// Only browsers need the worker: it exists so that they offer to install the web app.
if (!inDesktopHost() && "serviceWorker" in navigator) {
  const url = new URL("sw.js", location.href);
  navigator.serviceWorker.register(url.pathname).catch(() => undefined);
}

createRoot(document.getElementById("root")!).render(<App />);
