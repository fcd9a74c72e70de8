// The colour theme of the main window: `data-theme` on the html element, resolved from
// the saved theme and, for "system", from the desktop's colour-scheme preference.
const DARK_QUERY = "(prefers-color-scheme: dark)";

function query(win) {
  const match = win?.matchMedia;
  if (typeof match !== "function") return null;
  try {
    return match.call(win, DARK_QUERY);
  } catch {
    return null;
  }
}

export function resolveTheme(theme, win = globalThis.window) {
  if (theme === "dark" || theme === "light") return theme;
  return query(win)?.matches ? "dark" : "light";
}

// win: the page's window (or a test double with matchMedia and document).
export function createThemeControl(win = globalThis.window) {
  let removeListener = null;

  function applyTheme(theme) {
    const root = (win?.document ?? globalThis.document)?.documentElement;
    root?.setAttribute("data-theme", resolveTheme(theme, win));
  }

  function stopFollowing() {
    if (removeListener) removeListener();
    removeListener = null;
  }

  // At most one listener, and only while the theme is "system".
  function followSystemTheme(theme) {
    stopFollowing();
    if (theme !== "system") return;
    const list = query(win);
    if (!list) return;
    const onChange = () => applyTheme("system");
    if (typeof list.addEventListener === "function") {
      list.addEventListener("change", onChange);
      removeListener = () => list.removeEventListener("change", onChange);
    } else if (typeof list.addListener === "function") {
      list.addListener(onChange);
      removeListener = () => list.removeListener(onChange);
    }
  }

  return { applyTheme, followSystemTheme, stopFollowing, isFollowing: () => removeListener !== null };
}
