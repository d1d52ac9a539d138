#pragma once
// The program's half of the reply handoff (shell/extension): a page asks its view for a held large reply and
// gets its bytes as one shared-memory file beside the answer, instead of fetching them through the scheme,
// which WebKit carries as 8 KiB chunks, each one a shared-memory segment of its own (docs/bridge.md).
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace qx::shell {

class Application;

// The folder of the web process extension: beside the executable in the build tree, else where it is
// installed. Nothing when neither holds it; pages then fetch large replies in pieces.
std::optional<std::string> web_extensions_folder();
// Answers the view's "qx-take-reply" messages from its window's held replies.
void attach_reply_handoff(Application& app, WebKitWebView* view);
// Lets the program's web processes, started after this, offer SharedArrayBuffer to its pages: a large reply
// is read straight into memory the results worker shares (docs/bridge.md). The engine offers it only to
// cross-origin isolated pages, which a custom scheme's pages never are; the program's pages run only its own
// scripts (the content-security policy). Set in the environment the web processes inherit; an option set to
// "0" beforehand stays.
void offer_shared_memory();
// Opens `uri` in the user's default application without that option, which a browser started by it would
// otherwise offer to every site.
void launch_default_for_uri(const char* uri);

}  // namespace qx::shell
