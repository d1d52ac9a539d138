#pragma once
// How the web views draw. Without a GPU, WebKit composites every frame of a page with software GL on as many
// threads as the machine has cores, whenever anything on the page moves (a spinner, a scroll); on a busy
// machine that work takes the processor from the core's own threads (a query's rows) and from the page's
// main thread. The program's pages gain nothing from compositing there, so they are drawn without it.
#include <filesystem>

namespace qx::shell {

// Whether `dri` holds a render node (renderD*): a GPU that can draw for the web views.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace qx::shell
