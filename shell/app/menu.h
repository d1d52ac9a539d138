#pragma once

namespace qx::shell {

class Application;

// The application menu bar: the product menu (About, Settings, Quit), Edit, View and Window.
void install_menu(Application& app);

}  // namespace qx::shell
