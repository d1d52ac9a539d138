#pragma once

#include <gtk/gtk.h>

namespace qx::shell {

// The program's icon (the scalable icon installed beside the .desktop file, built in so that an
// uninstalled build shows it too) at `size` pixels, or null when no SVG loader is present. The caller
// owns the reference.
GdkPixbuf* app_icon(int size);

}  // namespace qx::shell
