/*
 * Thin wrappers over GTK's setup and main loop, plus a way to run work on the loop's own thread.
 */
#include "platform/gui/gui_loop.h"

#include <gtk/gtk.h>

#include <memory>

namespace velquist {

Result<void> gui_init() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return {};
}

void gui_run() { gtk_main(); }

void gui_quit() { gtk_main_quit(); }

void post_to_gui(std::function<void()> work) {
  // Heap-boxed for the idle source, which frees it through its destroy callback once run or
  // dropped.
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velquist
