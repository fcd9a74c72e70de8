// The overlay window's root. host: the page's bindings (src/host.js) or a test double.
export function OverlayApp({ host }) {
  void host;
  return <div class="overlay-root" />;
}
