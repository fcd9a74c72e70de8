// The main window's root: shared state, frame, navigation and the view panel.
import { createAppContext } from "./app_context.js";

export function App({ host }) {
  void createAppContext;
  void host;
  return (
    <main class="app-placeholder">
      <h1>Murvik</h1>
    </main>
  );
}
