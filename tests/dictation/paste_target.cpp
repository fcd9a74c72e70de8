// A second X client for the paste tests: one focused text entry that reports on stdout
// "ready" once it has the keyboard focus, every key press with its modifiers, and the
// entry's text after each change.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
    static bool announced = false;
    if (!announced) {
        announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const char* name = gdk_keyval_name(event->keyval);
    std::printf("key %s ctrl=%d shift=%d\n", name ? name : "?",
                (event->state & GDK_CONTROL_MASK) ? 1 : 0, (event->state & GDK_SHIFT_MASK) ? 1 : 0);
    std::fflush(stdout);
    return FALSE;
}

void on_changed(GtkEditable* editable, gpointer) {
    std::printf("text:%s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
