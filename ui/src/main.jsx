import "./style.css";
import { render } from "preact";
import { windowLabel } from "./host.js";

function MainPlaceholder() {
  return (
    <main class="app-placeholder">
      <h1>Murvik</h1>
    </main>
  );
}

function OverlayPlaceholder() {
  return <div class="overlay-placeholder" aria-hidden="true" />;
}

function boot() {
  let label = "main";
  try {
    label = windowLabel();
  } catch {
    // No label from the host: the main interface.
  }
  const mount = document.getElementById("app");
  if (label === "overlay") {
    document.documentElement.classList.add("overlay-mode");
    render(<OverlayPlaceholder />, mount);
  } else {
    render(<MainPlaceholder />, mount);
  }
}

boot();
