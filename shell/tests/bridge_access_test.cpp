/*
 * Runs bridge_accepts over a table of callers, each differing from an accepted one in a detail or
 * two. A caller is described by its method, whether its web view belongs to one of our windows,
 * the page it shows, its Origin and, optionally, its referrer. Every part has to fit for the call
 * to be accepted.
 */
#include "shell/bridge_access.h"

#include <gtest/gtest.h>

namespace qx::shell {
namespace {

TEST(BridgeAccess, AcceptsOnlyPostsFromOurPagesInOurWindowsFromOurOrigin) {
  constexpr std::string_view kPage = "quarnetix://app/connections.html";
  struct Case {
    const char* name;
    BridgeCaller caller;
    bool accepted;
  } cases[] = {
      {"our page, no Origin", {"POST", true, kPage, std::nullopt}, true},
      {"our page, our Origin", {"POST", true, kPage, "quarnetix://app"}, true},
      {"a frame of another origin inside our page", {"POST", true, kPage, "http://127.0.0.1:8080"}, false},
      {"an opaque frame inside our page", {"POST", true, kPage, "null"}, false},
      {"an Origin that only starts like ours", {"POST", true, kPage, "quarnetix://app.evil"}, false},
      {"an Origin with a path", {"POST", true, kPage, "quarnetix://app/"}, false},
      {"an empty Origin", {"POST", true, kPage, ""}, false},
      {"GET", {"GET", true, kPage, std::nullopt}, false},
      {"lower-case post", {"post", true, kPage, std::nullopt}, false},
      {"no method", {"", true, kPage, std::nullopt}, false},
      {"a web view outside our windows", {"POST", false, kPage, "quarnetix://app"}, false},
      {"a page of another scheme", {"POST", true, "https://example.com/", std::nullopt}, false},
      {"a page of another host of our scheme",
       {"POST", true, "quarnetix://other/x.html", std::nullopt},
       false},
      {"a host that only starts like ours",
       {"POST", true, "quarnetix://app.evil/x.html", std::nullopt},
       false},
      {"the origin without a path", {"POST", true, "quarnetix://app", std::nullopt}, false},
      {"no page yet", {"POST", true, std::nullopt, std::nullopt}, false},
      {"referred by our page", {"POST", true, kPage, std::nullopt, "quarnetix://app/database.html"}, true},
      {"referred by our worker's blob",
       {"POST", true, kPage, std::nullopt, "blob:quarnetix://app/1f0c"},
       true},
      {"referred by a frame of another origin",
       {"POST", true, kPage, std::nullopt, "http://127.0.0.1:8080/f.html"},
       false},
      {"referred by a blob of another origin",
       {"POST", true, kPage, std::nullopt, "blob:http://127.0.0.1:8080/1f0c"},
       false},
      {"referred by a host that only starts like ours",
       {"POST", true, kPage, std::nullopt, "quarnetix://app.evil/x"},
       false},
      {"referred by an opaque frame", {"POST", true, kPage, std::nullopt, "about:srcdoc"}, false},
  };
  // The case name is printed on failure, since several callers differ only in one string.
  for (const auto& c : cases) EXPECT_EQ(bridge_accepts(c.caller), c.accepted) << c.name;
}

}  // namespace
}  // namespace qx::shell
