#pragma once
// The road between pages and the core: the application's own scheme (pages, commands, page events),
// the navigation policy of every web view, and WebDriver automation.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_buffer.h"

namespace qx::shell {

class Application;

// Content-security policy sent with every page: scripts only from the application's scheme.
extern const char* const kContentSecurityPolicy;

// Answers a scheme request with the body, the content-security policy and no caching.
void finish_request(WebKitURISchemeRequest* request, int status, const char* mime, std::string body);
void finish_request(WebKitURISchemeRequest* request, int status, const char* mime,
                    std::vector<std::uint8_t>&& body);
void finish_request(WebKitURISchemeRequest* request, int status, const char* mime, ByteBuffer&& body);

void register_app_scheme(Application& app, WebKitWebContext* context);
// Navigation away from the scheme goes to the system browser (http, https, mailto, tel) or nowhere.
void attach_view_policies(Application& app, WebKitWebView* view);
void enable_automation(Application& app, WebKitWebContext* context);

}  // namespace qx::shell
