// The overlay mounted on a small DOM with the test's timers, for the overlay's tests.
import { beforeEach, afterEach, mock } from "node:test";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { enableTimers } from "./timers.js";
import { installDom } from "./dom.js";
import { createFakeHost, flush } from "./fake_host.js";
import { OverlayApp } from "../views/OverlayApp.jsx";

// Registers the set-up and clean-up of each test; answers the mount element's getter.
export function overlayPage() {
  let mount;
  beforeEach(() => {
    ({ mount } = installDom());
    enableTimers(mock.timers, ["setInterval", "setTimeout"]);
  });
  afterEach(() => {
    act(() => render(null, mount));
    mock.timers.reset();
  });
  return () => mount;
}

export async function mountOverlay(mount, host = createFakeHost()) {
  await act(() => render(h(OverlayApp, { host }), mount));
  await flush();
  return host;
}

export const send = (host, state) => act(() => host.emit("rec-state", state));
export const wait = (ms) => act(() => mock.timers.tick(ms));
