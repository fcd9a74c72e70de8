// The shortcut text of a key press in the settings view's shortcut field.

// Keys that only modify or lock: pressed alone they name no shortcut. X reports the Super
// key as "Super" (Hyper shares its modifier), AltGr as "AltGraph".
const modifierKeys = new Set([
  "Control", "Alt", "Shift", "Meta", "Super", "Hyper", "OS", "AltGraph",
  "CapsLock", "NumLock", "Fn", "FnLock", "Symbol", "SymbolLock",
]);
// The keys that the shortcut facility grabs as Command (Mod4 on X). The web view flags a held
// Meta key in metaKey, but not a held Super key, so the field follows that key itself.
export const commandKeys = new Set(["Meta", "Super", "Hyper", "OS"]);

// A one-character key name in upper case, unless that loses the key: Turkish "ı" upper-cases
// to "I", the capital of the other key "i"; "ß" to "SS", two characters.
function upperKeyName(name) {
  const upper = name.toUpperCase();
  return [...upper].length === 1 && upper.toLowerCase() === name ? upper : name;
}

// The shortcut text of one key press, or null when the press names no shortcut
// (Escape, a modifier alone, a key the web view cannot name).
// commandHeld: the Super key is down (see commandKeys).
export function shortcutFromKey(event, { commandHeld = false } = {}) {
  const parts = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.metaKey || commandHeld) parts.push("Command");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  let name = event.key;
  if (typeof name !== "string" || modifierKeys.has(name)) return null;
  if (name === " ") name = "Space";
  // "Unidentified" names no key: the web view reports it, with the modifiers still held,
  // for presses it cannot map; a dead key types nothing by itself. Neither can be grabbed.
  else if (name === "Escape" || name === "Unidentified" || name === "Dead") name = "";
  // A keypad key by its own name, so that the facility grabs the keypad's key and not the
  // main row's "1" or "+".
  else if (event.location === 3 && /^Numpad\w+$/.test(event.code ?? "")) name = event.code;
  // The character as typed, Shift's level included: the facility finds the key and level
  // that type it on the current layout.
  else if ([...name].length === 1) name = upperKeyName(name);
  if (!name) return null;
  parts.push(name);
  return parts.join("+");
}
