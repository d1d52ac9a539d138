// The session headers as replies rewrite them, for both families.
#include "engines/trino/trino_session.h"

#include <gtest/gtest.h>

namespace qx::engines {
namespace {

// Adds the fields one by one in the order given, so a name listed twice reaches the session code
// as two headers.
net::HttpHeaders reply(std::vector<std::pair<std::string, std::string>> fields) {
  net::HttpHeaders h;
  for (auto& [n, v] : fields) h.add(n, v);
  return h;
}

// A missing header shows as "<absent>", which keeps it distinct from one that is present with an
// empty value.
std::string value(const SessionHeaders& h, const std::string& name) {
  return h.get(name).value_or("<absent>");
}

// The steps share one session, so each expected value builds on the one before and the steps
// cannot be reordered. Setting a property that exists drops its old entry and appends the new one:
// "a=1,b=2" with a=3 becomes "b=2,a=3".
TEST(TrinoSession, SessionPropertiesMergeAndClear) {
  SessionHeaders h;
  struct Step {
    std::vector<std::pair<std::string, std::string>> reply;
    std::string session;
  };
  // Within one reply the later x wins. The encoded space in "a%20b" is sent back as "a+b", the
  // value with a control character changes nothing, and " b " clears b despite its spaces.
  // Clearing the last property removes the header itself.
  const std::vector<Step> steps = {
      {{{"X-Trino-Set-Session", "a=1"}}, "a=1"},
      {{{"X-Trino-Set-Session", "b=2"}}, "a=1,b=2"},
      {{{"X-Trino-Set-Session", "a=3"}}, "b=2,a=3"},
      {{{"X-Trino-Set-Session", "x=1"}, {"X-Trino-Set-Session", "x=2"}}, "b=2,a=3,x=2"},
      {{{"X-Trino-Set-Session", "q=a%20b"}}, "b=2,a=3,x=2,q=a+b"},
      {{{"X-Trino-Set-Session", "bad=\x01"}}, "b=2,a=3,x=2,q=a+b"},
      {{{"X-Trino-Clear-Session", " b "}, {"X-Trino-Clear-Session", "x"}, {"X-Trino-Clear-Session", "q"}},
       "a=3"},
      {{{"X-Trino-Clear-Session", "a"}}, "<absent>"},
      // Names in any case, among other headers; a reply of other headers only changes nothing.
      {{{"Content-Type", "application/json"}, {"x-trino-set-session", "c=4"}}, "c=4"},
      {{{"Content-Type", "application/json"}, {"X-Trino", "d=5"}}, "c=4"},
  };
  for (const auto& s : steps) {
    apply_session_updates(TrinoFamily::Trino, h, reply(s.reply));
    // The message names the value of the step's first header, so a step needs at least one.
    EXPECT_EQ(value(h, "X-Trino-Session"), s.session) << s.reply.front().second;
  }
}

// Three replies in turn act on one session, and each block of checks relies on the state the
// earlier replies left.
TEST(TrinoSession, CatalogTransactionPreparedAndAuthorizationUser) {
  SessionHeaders h;
  // The starting user matters: the first authorization change has to move "alice" to the original
  // user.
  insert_session_header(h, "X-Trino-User", "alice");
  insert_session_header(h, "X-Trino-Transaction-Id", "NONE");
  // Both prepared statements of the one reply are kept, joined by a comma. The role's
  // percent-encoding is passed on as it came.
  apply_session_updates(TrinoFamily::Trino, h,
                        reply({{"X-Trino-Set-Catalog", "c"},
                               {"X-Trino-Set-Schema", "s"},
                               {"X-Trino-Set-Path", "p"},
                               {"X-Trino-Started-Transaction-Id", "t1"},
                               {"X-Trino-Added-Prepare", "q1=SELECT+1"},
                               {"X-Trino-Added-Prepare", "q2=SELECT+2"},
                               {"X-Trino-Set-Authorization-User", "bob"},
                               {"X-Trino-Set-Original-Roles", "r1"},
                               {"X-Trino-Set-Role", "system=ROLE%7Badmin%7D"}}));
  // The name is asked for in lower case on purpose: lookup ignores case.
  EXPECT_EQ(value(h, "x-trino-catalog"), "c");
  EXPECT_EQ(value(h, "X-Trino-Schema"), "s");
  EXPECT_EQ(value(h, "X-Trino-Path"), "p");
  EXPECT_EQ(value(h, "X-Trino-Transaction-Id"), "t1");
  EXPECT_EQ(value(h, "X-Trino-Prepared-Statement"), "q1=SELECT+1,q2=SELECT+2");
  EXPECT_EQ(value(h, "X-Trino-User"), "bob");
  EXPECT_EQ(value(h, "X-Trino-Original-User"), "alice");
  EXPECT_EQ(value(h, "X-Trino-Role"), "system=ROLE%7Badmin%7D");
  // A second change of user without a reset between. The r1 of the first reply has not been
  // checked yet; it shows below as the start of "r1,r2".
  apply_session_updates(TrinoFamily::Trino, h,
                        reply({{"X-Trino-Set-Authorization-User", "carol"},
                               {"X-Trino-Set-Original-Roles", "r2"},
                               {"X-Trino-Deallocated-Prepare", "q1"},
                               // Both in one reply: the clear comes last and wins.
                               {"X-Trino-Started-Transaction-Id", "t2"},
                               {"X-Trino-Clear-Transaction-Id", "x"}}));
  // The original user is the one just replaced, bob, not the first one, alice, while the original
  // roles add up over both changes.
  EXPECT_EQ(value(h, "X-Trino-Original-User"), "bob");
  EXPECT_EQ(value(h, "X-Trino-Original-Roles"), "r1,r2");
  EXPECT_EQ(value(h, "X-Trino-Prepared-Statement"), "q2=SELECT+2");
  // Clearing puts "NONE" back rather than removing the header, the same value a new session starts
  // with.
  EXPECT_EQ(value(h, "X-Trino-Transaction-Id"), "NONE");
  // The reset undoes one step: carol gives way to bob, and both original headers go. It does not
  // lead back to alice.
  apply_session_updates(TrinoFamily::Trino, h, reply({{"X-Trino-Reset-Authorization-User", ""}}));
  EXPECT_EQ(value(h, "X-Trino-User"), "bob");
  EXPECT_EQ(value(h, "X-Trino-Original-User"), "<absent>");
  EXPECT_EQ(value(h, "X-Trino-Original-Roles"), "<absent>");
}

// For Presto the authorization user and the path are not session headers, so replies that set them
// leave the session as it was.
TEST(TrinoSession, PrestoHasItsOwnNamesAndFewerHeaders) {
  SessionHeaders h;
  insert_session_header(h, "X-Presto-User", "alice");
  // The same session property a new Presto client starts with, so the test shows how replies treat
  // a value the client put there.
  insert_session_header(h, "X-Presto-Session", "offset_clause_enabled=true");
  // Of these four only the session property takes effect; the catalog is ignored because it comes
  // under the other family's prefix.
  apply_session_updates(TrinoFamily::Presto, h,
                        reply({{"X-Presto-Set-Session", "p=1"},
                               {"X-Presto-Set-Authorization-User", "bob"},
                               {"X-Presto-Set-Path", "p"},
                               {"X-Trino-Set-Catalog", "c"}}));
  EXPECT_EQ(value(h, "X-Presto-Session"), "offset_clause_enabled=true,p=1");
  EXPECT_EQ(value(h, "X-Presto-User"), "alice");
  EXPECT_EQ(value(h, "X-Presto-Path"), "<absent>");
  EXPECT_EQ(value(h, "X-Presto-Catalog"), "<absent>");
  // The client's own property is replaced like any other: one entry remains, moved to the end.
  apply_session_updates(TrinoFamily::Presto, h,
                        reply({{"X-Presto-Set-Session", "offset_clause_enabled=false"}}));
  EXPECT_EQ(value(h, "X-Presto-Session"), "p=1,offset_clause_enabled=false");
  // With both properties cleared the header is gone, and the client's starting value does not come
  // back.
  apply_session_updates(
      TrinoFamily::Presto, h,
      reply({{"X-Presto-Clear-Session", "p"}, {"X-Presto-Clear-Session", "offset_clause_enabled"}}));
  EXPECT_EQ(value(h, "X-Presto-Session"), "<absent>");
}

}  // namespace
}  // namespace qx::engines
