/* The floor for the window's first paint: a bare WebKitGTK window of the main window's size
 * that shows an empty page and prints, as epoch milliseconds, when that page was painted
 * (the second animation frame after it ran), then ends. */
#include <stdio.h>
#include <stdlib.h>

#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"></head><body><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.bench.postMessage(String(performance.timeOrigin + performance.now()))));"
    "</script></body></html>";

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)data;
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    printf("painted %s\n", text);
    fflush(stdout);
    g_free(text);
    gtk_main_quit();
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
