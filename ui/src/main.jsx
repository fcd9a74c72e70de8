import "./style.css";
import { render } from "preact";
import * as host from "./host.js";
import { App } from "./app.jsx";
import { OverlayApp } from "../views/OverlayApp.jsx";
import { holdTransitionsWhileHidden } from "./motion.js";

function boot() {
  holdTransitionsWhileHidden(window);
  let label = "main";
  try {
    label = host.windowLabel();
  } catch {
    // No label from the host: the main interface.
  }
  const mount = document.getElementById("app");
  if (label === "overlay") {
    document.documentElement.classList.add("overlay-mode");
    render(<OverlayApp host={host} />, mount);
  } else {
    render(<App host={host} />, mount);
  }
}

boot();
