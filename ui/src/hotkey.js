// The user's global shortcut: registration and press/release handling.
// createHotkeyRegistrar(ctx) -> { hotkeyRegistered, currentHotkey, registerHotkey, unregisterHotkey }
import { signal } from "@preact/signals";

export function validateHotkey(text) {
  void text;
  return null;
}

export function createHotkeyRegistrar(ctx) {
  void ctx;
  return {
    hotkeyRegistered: signal(false),
    currentHotkey: signal(null),
    async registerHotkey() {
      return false;
    },
    async unregisterHotkey() {},
  };
}
