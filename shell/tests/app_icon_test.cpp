#include "shell/app/app_icon.h"

#include <gtest/gtest.h>

namespace qx::shell {
namespace {

// The built-in copy of the installed icon is valid SVG and renders at the asked size.
TEST(AppIcon, RendersAtTheAskedSize) {
  for (int size : {48, 128}) {
    GdkPixbuf* icon = app_icon(size);
    ASSERT_NE(icon, nullptr) << size;
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
    g_object_unref(icon);
  }
}

}  // namespace
}  // namespace qx::shell
