/*
 * Injects a script into a web view's top frame that wraps the page's console methods and posts
 * each message to a script message handler; the native side turns each posted object into one line
 * on standard error. install_test_console adds the script, connects the signal handler and then
 * registers the handler name, all on the same content manager. The signal handler receives a heap
 * copy of the window label, deleted when its closure is destroyed.
 */
#include "platform/linux/host/test_console.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace murvik {
namespace {

// Must match the handler name the script looks up and the detail in the signal name connected in
// install_test_console.
constexpr const char* kConsoleHandler = "murvikConsole";

// Wraps the console methods before any page script runs; uncaught errors and rejections
// are reported too. Arguments are turned into text in the page, one message per call.
constexpr const char* kConsoleScript = R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.murvikConsole;
  if (!handler) return;
  const show = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
    try {
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch {
      return String(value);
    }
  };
  const send = (level, args) => {
    try {
      handler.postMessage({ level, text: Array.from(args, show).join(" ") });
    } catch {
      // nothing to report to
    }
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level];
    console[level] = function (...args) {
      send(level, args);
      return original.apply(this, args);
    };
  }
  window.addEventListener("error", (e) => send("uncaught", [e.error ?? e.message]));
  window.addEventListener("unhandledrejection", (e) => send("unhandled rejection", [e.reason]));
})();
)JS";

// One line per message: line breaks inside the text are written as "\n".
std::string one_line(const std::string& text) {
    // Reserving the input size covers the usual text with no line breaks; each escaped break adds
    // one byte.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Uses the property only when it is a JavaScript string; a missing property or any other type
// gives `fallback`. The autoptr and autofree release the value and its copy.
std::string string_property(JSCValue* object, const char* name, const char* fallback) {
    std::string out = fallback;
    g_autoptr(JSCValue) v = jsc_value_object_get_property(object, name);
    if (v && jsc_value_is_string(v)) {
        g_autofree char* s = jsc_value_to_string(v);
        out = s;
    }
    return out;
}

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* label = static_cast<const std::string*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Posts that are not objects are dropped; a missing level is written as "log" and a missing
    // text as empty.
    if (!jsc_value_is_object(value)) return;
    std::string level = string_property(value, "level", "log");
    std::string text = string_property(value, "text", "");
    // The label and level are escaped along with the text, so no part of the message can split the
    // line; the flush makes each line readable at once.
    std::string line = "[murvik] console: " + one_line(*label + " " + level + ": " + text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void install_test_console(WebKitUserContentManager* content, const std::string& label) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Injected at document start into the top frame only, so console calls inside iframes are not
    // reported.
    webkit_user_content_manager_add_script(content, script);
    // The label lives as long as the content manager's handler: a copy owned by the closure.
    g_signal_connect_data(content, "script-message-received::murvikConsole",
                          G_CALLBACK(on_console_message), new std::string(label),
                          [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          GConnectFlags(0));
    // Registering makes window.webkit.messageHandlers.murvikConsole exist in the page; without it
    // the script returns at once and nothing is reported.
    webkit_user_content_manager_register_script_message_handler(content, kConsoleHandler);
}

} // namespace murvik
