// Hands work to the GTK main loop from any thread. Replies to the page go through here: WebKit
// objects may be touched on the main thread only.
#pragma once

#include <functional>

#include <glib.h>

namespace k27::shell {

inline void post_to_main_loop(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace k27::shell
