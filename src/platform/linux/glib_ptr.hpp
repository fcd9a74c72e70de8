#pragma once

// Owners of GLib references that outlive one scope or are handed on: members, results. Within
// one scope, g_autoptr and g_autofree do the same for what a GLib call fills in.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include "util/unique_handle.hpp"

namespace murvik {

template <class T> using GObjectPtr = UniqueHandle<T, g_object_unref>;
using VariantPtr = UniqueHandle<GVariant, g_variant_unref>;
using ErrorPtr = UniqueHandle<GError, g_error_free>;
using NodeInfoPtr = UniqueHandle<GDBusNodeInfo, g_dbus_node_info_unref>;
using SourcePtr = UniqueHandle<GSource, g_source_unref>;
using MainContextPtr = UniqueHandle<GMainContext, g_main_context_unref>;

} // namespace murvik
