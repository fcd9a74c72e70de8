#include <gtk/gtk.h>

#include <memory>

#include "platform/clipboard.hpp"

namespace murvik {
namespace {

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer data) {
    delete static_cast<std::string*>(data);
}

gboolean store_clipboard(gpointer) {
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    return G_SOURCE_REMOVE;
}

struct TargetListUnref {
    void operator()(GtkTargetList* list) const { gtk_target_list_unref(list); }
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
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list.get(), &count);

        auto owned = std::make_unique<std::string>(text);
        // On success the clipboard owns the copy and frees it when its content is replaced.
        const gboolean set = gtk_clipboard_set_with_data(
            clipboard, targets, static_cast<guint>(count), provide_text, drop_text, owned.get());
        gtk_target_table_free(targets, count);
        if (!set)
            return std::unexpected(
                std::string("Could not place the specified text to the clipboard"));
        owned.release();
        // Hand the text to a clipboard manager, where one runs, so it outlives the program.
        // Storing spins a nested main loop, so it runs from an idle callback rather than
        // inside the command that set the text.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        g_idle_add(store_clipboard, nullptr);
        return {};
    }
};

} // namespace

Clipboard& system_clipboard() {
    static GtkSystemClipboard clipboard;
    return clipboard;
}

} // namespace murvik
