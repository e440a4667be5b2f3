#include "shell/drops.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/glib_ptr.h"

namespace k27::shell {

using nlohmann::json;

namespace {

// WebKit connects its own drag handlers when the view is built and they stop the emission, so
// ours would never run. For a drag of files from another program, an emission hook blocks
// WebKit's handlers until the drag is over; drags inside the page keep WebKit's behaviour.
constexpr std::array<const char*, 4> k_drag_signals = {"drag-motion", "drag-leave", "drag-drop", "drag-data-received"};

struct DropState {
  Window* window = nullptr;
  std::vector<gulong> webkit_handlers;
  bool active = false;          // an outside file drag is over this view; WebKit's handlers are blocked
  bool data_requested = false;
  bool drop_pending = false;    // dropped before the paths arrived
  bool have_paths = false;
  json paths = json::array();
  guint pending_leave = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void emit(DropState& state, const char* type) {
  json payload = {{"type", type}, {"paths", std::string(type) == "drop" ? state.paths : json::array()}};
  state.window->shell->emit(*state.window, "drop", payload);
}

void end_drag(DropState& state) {
  if (!state.active) return;
  for (gulong id : state.webkit_handlers) g_signal_handler_unblock(state.window->view, id);
  state.active = state.data_requested = state.drop_pending = state.have_paths = false;
  state.paths = json::array();
}

void finish_drop(DropState& state, GdkDragContext* context, guint time) {
  emit(state, "drop");
  gtk_drag_finish(context, TRUE, FALSE, time);
  end_drag(state);
}

void cancel_pending_leave(DropState& state) {
  if (!state.pending_leave) return;
  g_source_remove(state.pending_leave);
  state.pending_leave = 0;
}

// The paths are asked for once per drag; they arrive in drag-data-received.
void request_paths(DropState& state, GtkWidget* widget, GdkDragContext* context, guint time) {
  if (state.data_requested) return;
  state.data_requested = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
}

gboolean on_motion_hook(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
  if (n_values < 2) return TRUE;
  GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
  auto* state = static_cast<DropState*>(g_object_get_data(widget, "k27-drop-state"));
  if (!state || state->active) return TRUE;
  auto* context = GDK_DRAG_CONTEXT(g_value_get_object(&values[1]));
  // Only drags from another program carrying files; our own page's drags stay with WebKit.
  if (gtk_drag_get_source_widget(context) != nullptr || !offers_uri_list(context)) return TRUE;
  state->active = true;
  for (gulong id : state->webkit_handlers) g_signal_handler_block(widget, id);
  emit(*state, "leave");  // the drag entering
  return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->active) return FALSE;
  cancel_pending_leave(*state);
  request_paths(*state, widget, context, time);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  emit(*state, "over");
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->active || state->pending_leave) return;
  // GTK sends drag-leave right before drag-drop: wait a turn of the loop to see which it is.
  state->pending_leave = g_timeout_add(0, +[](gpointer p) -> gboolean {
    auto* s = static_cast<DropState*>(p);
    s->pending_leave = 0;
    if (!s->drop_pending) {
      emit(*s, "leave");
      end_drag(*s);
    }
    return G_SOURCE_REMOVE;
  }, state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->active) return FALSE;
  cancel_pending_leave(*state);
  if (state->have_paths) {
    finish_drop(*state, context, time);
  } else {
    state->drop_pending = true;
    request_paths(*state, widget, context, time);
  }
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->active) return;
  g_signal_stop_emission_by_name(state->window->view, "drag-data-received");
  state->paths = json::array();
  GStrvPtr uris(gtk_selection_data_get_uris(selection));
  for (gchar** u = uris.get(); u && *u; ++u) {
    GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) state->paths.push_back(path.get());
  }
  state->have_paths = true;
  if (state->drop_pending) finish_drop(*state, context, time);
}

}  // namespace

void install_file_drops(Window& window) {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    g_signal_add_emission_hook(g_signal_lookup("drag-motion", GTK_TYPE_WIDGET), 0, on_motion_hook, nullptr, nullptr);
  }
  auto* state = new DropState;
  state->window = &window;
  GObject* view = G_OBJECT(window.view);
  for (const char* name : k_drag_signals) {
    guint id = g_signal_lookup(name, GTK_TYPE_WIDGET);
    // Every handler already connected for this signal is WebKit's own.
    gulong handler;
    std::vector<gulong> found;
    while ((handler = g_signal_handler_find(view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), id, 0, nullptr, nullptr, nullptr)) != 0) {
      bool seen = false;
      for (gulong h : found) seen = seen || h == handler;
      if (seen) break;
      found.push_back(handler);
      g_signal_handler_block(view, handler);  // so that the next find returns another one
    }
    for (gulong h : found) {
      g_signal_handler_unblock(view, h);
      state->webkit_handlers.push_back(h);
    }
  }
  g_object_set_data_full(view, "k27-drop-state", state, [](gpointer p) {
    auto* s = static_cast<DropState*>(p);
    cancel_pending_leave(*s);
    delete s;
  });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace k27::shell
