#include "shell/app/gtk_main_thread.h"

#include <glib.h>

namespace qx::shell {

void GtkMainThread::post(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were added, which keeps posting order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qx::shell
