// A small DOM (linkedom) installed as the global document/window for component tests.
import { parseHTML } from "linkedom";

export function installDom() {
  const { window, document } = parseHTML(
    '<!doctype html><html lang="en"><head></head><body><div id="app"></div></body></html>',
  );
  globalThis.window = window;
  globalThis.document = document;
  for (const name of ["Node", "Element", "HTMLElement", "Event", "KeyboardEvent", "MouseEvent", "CustomEvent", "Text", "SVGElement"]) {
    if (window[name]) globalThis[name] = window[name];
  }
  return { window, document, mount: document.getElementById("app") };
}
