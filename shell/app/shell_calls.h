#pragma once
// The shell's own facilities that pages call as "shell:<name>": window control, zoom, menus, dialogs,
// files the user picked, clipboard, opener, paths, version, restart and the updater.
#include <string>
#include <string_view>

#include "shell/command_sink.h"

namespace qx::shell {

class Application;
struct AppWindow;

void handle_shell_call(Application& app, AppWindow& window, std::string_view name,
                       const std::string& args_json, ReplyFn reply);

// Whether a file may be read or written by a page of `window`: a file picked in one of its dialogs, or a
// direct entry of a folder picked there.
bool path_was_picked(const AppWindow& window, const std::string& path);

}  // namespace qx::shell
