#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <memory>
#include <string>

#include "platform/clipboard.hpp"

namespace murvik {
namespace {

// The text we put on the clipboard last, while the clipboard still holds it: GTK drops it
// (drop_text) when anything replaces it, another program or our own page. Main thread only.
const std::string* g_current = nullptr;
// The X window that owned the selection once we had set it.
Window g_owner = 0;

// The CLIPBOARD selection's owner as the X server has it at this moment (a round trip); the
// notice that another program took it may still be on its way to our loop.
Window clipboard_owner(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return 0;
    return XGetSelectionOwner(gdk_x11_display_get_xdisplay(display),
                              gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD"));
}

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer data) {
    if (g_current == data) g_current = nullptr;
    delete static_cast<std::string*>(data);
}

gboolean store_clipboard(gpointer) {
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    return G_SOURCE_REMOVE;
}

struct TargetListUnref {
    void operator()(GtkTargetList* list) const { gtk_target_list_unref(list); }
};

// gtk_target_table_new_from_list's table of `count` entries.
struct TargetTable {
    gint count = 0; // before `entries`, whose initialiser sets it
    GtkTargetEntry* entries;
    explicit TargetTable(GtkTargetList* list) : entries(gtk_target_table_new_from_list(list, &count)) {}
    ~TargetTable() { gtk_target_table_free(entries, count); }
    TargetTable(const TargetTable&) = delete;
    TargetTable& operator=(const TargetTable&) = delete;
};

class GtkSystemClipboard final : public Clipboard {
  public:
    std::expected<void, std::string> set_text(std::string_view text) override {
        if (!gdk_display_get_default())
            return std::unexpected(std::string("no display is open for the clipboard"));
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard) return std::unexpected(std::string("the clipboard is not available"));

        std::unique_ptr<GtkTargetList, TargetListUnref> list(gtk_target_list_new(nullptr, 0));
        gtk_target_list_add_text_targets(list.get(), 0);
        const TargetTable targets(list.get());

        auto owned = std::make_unique<std::string>(text);
        // On success the clipboard owns the copy and frees it when its content is replaced.
        if (!gtk_clipboard_set_with_data(clipboard, targets.entries,
                                         static_cast<guint>(targets.count), provide_text,
                                         drop_text, owned.get()))
            return std::unexpected(
                std::string("Could not place the specified text to the clipboard"));
        g_current = owned.release();
        g_owner = clipboard_owner(gdk_display_get_default());
        // Hand the text to a clipboard manager, where one runs, so it outlives the program.
        // Storing spins a nested main loop, so it runs from an idle callback rather than
        // inside the command that set the text.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        g_idle_add(store_clipboard, nullptr);
        return {};
    }

    bool holds_text(std::string_view text) override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !g_current || *g_current != text) return false;
        return g_owner != 0 && clipboard_owner(display) == g_owner;
    }
};

} // namespace

Clipboard& system_clipboard() {
    static GtkSystemClipboard clipboard;
    return clipboard;
}

} // namespace murvik
