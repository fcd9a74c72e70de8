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

// The host's event for a change of the desktop's colour scheme. WebKit tells a page's
// media-query listeners only at the page's next rendering update, which an idle window
// reaches late and a hidden one not at all; the host's event reaches the page at once.
export const DESKTOP_THEME_EVENT = "desktop-theme-changed";

// win: the page's window (or a test double with matchMedia and document).
// listen: the host's event subscription (host.listen), or none.
export function createThemeControl(win = globalThis.window, { listen } = {}) {
  let removeListener = null;
  // The host's event, subscribed once on the first follow and kept; it only acts while the
  // theme follows the desktop.
  let hostEvent = null;

  function applyTheme(theme) {
    const root = (win?.document ?? globalThis.document)?.documentElement;
    root?.setAttribute("data-theme", resolveTheme(theme, win));
  }

  function stopFollowing() {
    if (removeListener) removeListener();
    removeListener = null;
  }

  function subscribeHost() {
    if (hostEvent || typeof listen !== "function") return;
    hostEvent = Promise.resolve()
      .then(() => listen(DESKTOP_THEME_EVENT, () => removeListener && applyTheme("system")))
      .catch((error) => {
        console.error("Desktop theme events unavailable:", error);
        return null;
      });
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
    } else {
      return;
    }
    subscribeHost();
  }

  // The page goes away: nothing follows the desktop any more.
  function dispose() {
    stopFollowing();
    const pending = hostEvent;
    hostEvent = null;
    pending?.then((stop) => stop?.()).catch(() => {});
  }

  return { applyTheme, followSystemTheme, stopFollowing, dispose, isFollowing: () => removeListener !== null };
}
