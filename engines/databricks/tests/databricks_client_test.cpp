// The session, the transport and the statement road against the fake warehouse, waits on the test clock.

#include "engines/databricks/testing/databricks_fixture.h"

namespace qx::engines::testing {
namespace {

using namespace std::chrono_literals;
using tcli::TGetOperationStatusResp;
using tcli::TStatus;

// The port is spelled out even when it is the default, 443 for https and 80 for http. An IPv6 host
// gets brackets unless it already has them, since its colons would otherwise run into the port. An
// empty path adds no slash.
TEST(DatabricksUrl, SchemePortAndHost) {
  auto url = [](settings::HttpProtocol p, std::string host, std::optional<std::uint16_t> port,
                std::string path) {
    settings::DatabricksConfig c;
    c.protocol = p;
    c.host = std::move(host);
    c.port = port;
    c.http_path = std::move(path);
    return databricks_url(c);
  };
  using P = settings::HttpProtocol;
  EXPECT_EQ(url(P::Https, "dbc.example", {}, "/sql/1.0/w"), "https://dbc.example:443/sql/1.0/w");
  EXPECT_EQ(url(P::Http, "dbc.example", {}, "/p"), "http://dbc.example:80/p");
  EXPECT_EQ(url(P::Https, "::1", 8443, "/p"), "https://[::1]:8443/p");
  EXPECT_EQ(url(P::Https, "[::1]", {}, "/p"), "https://[::1]:443/p");
  EXPECT_EQ(url(P::Https, "h", {}, ""), "https://h:443");
}

// Connects three times to one fake, whose call log keeps growing, so each round looks at the last
// two calls that matter. A schema alone is enough to send a namespace, and the catalog is then
// left out of it.
TEST_F(DatabricksTest, OpenSessionAndTheFirstStatement) {
  struct Case {
    std::optional<std::string> catalog, schema;
    bool has_namespace, has_catalog, has_schema;
  } cases[] = {
      {{}, {}, false, false, false}, {{}, "main", true, false, true}, {"cat", "main", true, true, true}};
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.catalog = c.catalog;
    cfg.schema = c.schema;
    auto client = connect(cfg);
    run(client, "SELECT 1");
    // The calls of this connection, without the background closes of the one before.
    std::vector<Call> calls;
    for (auto& call : fake.calls())
      if (call.method == "OpenSession" || call.method == "ExecuteStatement") calls.push_back(call);
    // Without two entries, size() - 2 below would wrap around and index far outside the vector.
    ASSERT_GE(calls.size(), 2u);
    const Call& open = calls[calls.size() - 2];
    EXPECT_EQ(open.method, "OpenSession");
    // Sequence ids start again with each connection: 1 opens the session and 2 is its first
    // statement.
    EXPECT_EQ(open.seq, 1);
    EXPECT_EQ(calls.back().seq, 2);
    EXPECT_EQ(open.path, "/sql/1.0/warehouses/w");
    EXPECT_EQ(open.content_type, "application/x-thrift");
    EXPECT_EQ(open.authorization, "Bearer dapi-secret");
    // integer() widens what it reads, so these checks hold whether the client sends a 32-bit or a
    // 64-bit number, and the 1 below could also be a boolean true.
    EXPECT_EQ(open.req.at(1).integer(), 0xA508);
    EXPECT_EQ(open.req.at(0x502).integer(), 0xA508);
    EXPECT_EQ(open.req.at(0x505).integer(), 1);
    EXPECT_FALSE(open.req.has(2) || open.req.has(3) || open.req.has(4));
    // A mismatch has to end the test here, because at(0x504) throws when the field is absent.
    ASSERT_EQ(open.req.has(0x504), c.has_namespace);
    if (c.has_namespace) {
      EXPECT_EQ(open.req.at(0x504).has(1), c.has_catalog);
      EXPECT_EQ(open.req.at(0x504).at(2).bytes(), "main");
    }
    const Call& execute = calls.back();
    EXPECT_EQ(execute.statement(), "SELECT 1");
    // The path goes from the request through the session handle in field 1 and its identifier in
    // field 1 to the guid in field 1. The secret is its neighbour in field 2.
    EXPECT_EQ(execute.req.at(1).at(1).at(1).bytes(), tcli::testing::kSession.session_id.guid);
    EXPECT_EQ(execute.req.at(4).integer(), 1);                 // runAsync
    EXPECT_EQ(execute.req.at(0x501).at(1).integer(), 100000);  // maxRows of the direct results
    EXPECT_FALSE(execute.req.at(0x501).has(2) || execute.req.has(3) || execute.req.has(5));
  }
}

TEST_F(DatabricksTest, ConnectFailures) {
  // Builds an opening reply that does carry a session handle, so it is the status code alone that
  // makes the connection fail. The display text is the second argument here but the last member of
  // TStatus, after the error text.
  auto status = [](std::int32_t code, std::optional<std::string> display, std::optional<std::string> error) {
    return [=](const Call& c) {
      tcli::TOpenSessionResp r;
      r.status = TStatus{code, {}, {}, {}, error, display};
      r.session_handle = tcli::testing::kSession;
      return ok(c, r);
    };
  };
  // The expected texts fix the order of choice: the display message wins even when empty, then the
  // error message, then "Unknown error". Code 1 fails a connection although ExecuteReplyChecks
  // accepts it for a statement. For HTTP failures the body is quoted after the status line.
  struct Case {
    const char* what;
    std::function<Answer(const Call&)> answer;
    std::string failure;
  } cases[] = {
      {"success with information", status(1, "warehouse says", "e"), "Status error: 1 warehouse says"},
      {"an empty display message", status(3, "", "e"), "Status error: 3 "},
      {"an error message", status(3, {}, "e"), "Status error: 3 e"},
      {"no message", status(3, {}, {}), "Status error: 3 Unknown error"},
      {"no session handle", [](const Call& c) { return ok(c, tcli::TOpenSessionResp{}); },
       "Invalid session state: OpenSession did not return session handle"},
      {"an exception",
       [](const Call& c) {
         return Answer{200, tcli::testing::exception_message(c.method, c.seq, "boom")};
       },
       "Thrift protocol error: server exception for OpenSession: boom"},
      {"no field 0",
       [](const Call&) {
         // The length is given because the bytes contain zeros; built from the literal alone, the
         // string would end after two bytes.
         return Answer{200, std::string("\x80\x01\x00\x02\0\0\0\0\0\0\0\1\0", 13)};
       },
       "Thrift protocol error: no success field in response for OpenSession"},
      {"not a message",
       [](const Call&) {
         // The error names the first two bytes, '<' as 60 and 'h' as 104.
         return Answer{200, "<html>"};
       },
       "Thrift protocol error: read message begin: received bad version: [60, 104]"},
      {"500 with the marker",
       [](const Call&) {
         // The marker alone does not cause a retry. It takes status 503 together with the marker
         // in capitals, as this case and the next two show.
         return Answer{500, "TEMPORARILY_UNAVAILABLE"};
       },
       "HTTP error: HTTP 500 Internal Server Error: TEMPORARILY_UNAVAILABLE"},
      {"503 without the marker",
       [](const Call&) {
         return Answer{503, "down"};
       },
       "HTTP error: HTTP 503 Service Unavailable: down"},
      {"503 with the marker in lower case",
       [](const Call&) {
         return Answer{503, "temporarily_unavailable"};
       },
       "HTTP error: HTTP 503 Service Unavailable: temporarily_unavailable"},
      {"a body that is not UTF-8",
       [](const Call&) {
         // The byte 0xff cannot occur in UTF-8 and comes back as U+FFFD, which is the three bytes
         // ef bf bd.
         return Answer{502, "bad \xff gateway"};
       },
       "HTTP error: HTTP 502 Bad Gateway: bad \xef\xbf\xbd gateway"},
      {"an empty failed body",
       [](const Call&) {
         return Answer{504, ""};
       },
       "HTTP error: HTTP 504 Gateway Timeout: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.on("OpenSession", c.answer);
    EXPECT_EQ(connect_failure(), c.failure);
  }
  // Waiting for a retry would have left a sleep on the clock, so none of these failures was
  // retried after a wait.
  EXPECT_TRUE(clock->sleeps().empty());
}

// A token with a line break cannot go into an HTTP header, so the connection fails before a
// request reaches the fake. The error must not quote the value, which the search for its first
// letters checks.
TEST_F(DatabricksTest, TheTokenTravelsOnlyInItsHeader) {
  auto cfg = config();
  cfg.auth.value = settings::DatabricksAuth::Token{"dapi\nsecret"};
  const std::string text = connect_failure(cfg);
  EXPECT_TRUE(text.starts_with("HTTP error: ")) << text;
  EXPECT_EQ(text.find("dapi"), std::string::npos) << text;
  EXPECT_TRUE(fake.calls().empty());

  cfg.port = 1;  // nothing listens: the failure names the URL, never the token
  // This token is valid in a header, so the failure now comes from connecting and takes the other
  // path to an error text.
  cfg.auth.value = settings::DatabricksAuth::Token{"dapi-secret"};
  const std::string refused = connect_failure(cfg);
  EXPECT_TRUE(refused.starts_with("HTTP error: ")) << refused;
  EXPECT_EQ(refused.find("dapi"), std::string::npos) << refused;
}

// Covers both ends of the retry window. With 59 refusals the 60th attempt succeeds after 59 waits
// of 5 s, 295 s on the test clock. When the refusals do not stop, the client gives up after 60
// attempts.
TEST_F(DatabricksTest, AStartingWarehouseIsWaitedFor) {
  std::atomic<int> unavailable{59};
  auto open = fake.calls().size();
  fake.on("OpenSession", [&](const Call& c) {
    // The counter starts at 59 and is compared before it drops, so calls 1 to 59 are refused and
    // call 60 finds 0. The marker is recognised inside a JSON body as well as on its own.
    if (unavailable-- > 0) return Answer{503, "{\"error_code\":\"TEMPORARILY_UNAVAILABLE\"}"};
    tcli::TOpenSessionResp r;
    r.session_handle = tcli::testing::kSession;
    return ok(c, r);
  });
  auto client = connect();
  EXPECT_EQ(fake.calls().size() - open, 60u);
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>(59, 5s));
  // Every attempt is the same message: one call, one sequence id.
  for (const auto& c : fake.calls()) EXPECT_EQ(c.seq, 1);

  unavailable = 1000;
  fake.on("ExecuteStatement", [](const Call&) { return Answer{503, "TEMPORARILY_UNAVAILABLE"}; });
  EXPECT_EQ(run_failure(client, "SELECT 1"),
            "HTTP error: warehouse did not become available within the retry window");
  // Giving up includes a wait after the last refusal, so this statement adds 60 sleeps, 300 s, to
  // the 59 from connecting.
  EXPECT_EQ(fake.statements().size(), 60u);
  EXPECT_EQ(clock->sleeps().size(), 59u + 60u);  // also after the 60th answer
}

// The statement is exactly 1 MiB, so the message around it is larger still. The failure happens
// while the request is being written, which is why the fake sees nothing and the session stays
// usable. Ids run 1 for the session, 2 for the failed call and 3 for the next.
TEST_F(DatabricksTest, ARequestOverTheLimitIsNeverSent) {
  auto client = connect();
  EXPECT_EQ(run_failure(client, std::string(1024 * 1024, 'x')),
            "Thrift protocol error: failed to write whole buffer");
  EXPECT_TRUE(fake.statements().empty());
  run(client, "SELECT 1");
  auto calls = fake.calls();
  auto execute =
      std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == "ExecuteStatement"; });
  ASSERT_NE(execute, calls.end());
  EXPECT_EQ(execute->seq, 3);  // the failed call's id is not reused
}

// ---- Statements ----

tcli::TExecuteStatementResp waiting_statement(std::int32_t state = 1) {
  // The direct results hold a status and nothing else, with no page and no close, so a waiting
  // state forces the client to poll. States 0 and 1 serve as waiting in these tests, and 2 as
  // finished.
  tcli::TExecuteStatementResp r;
  r.operation_handle = tcli::TOperationHandle{tcli::testing::kOperation, 0, false, std::nullopt};
  r.direct_results = tcli::TSparkDirectResults{};
  r.direct_results->operation_status = TGetOperationStatusResp{};
  r.direct_results->operation_status->operation_state = state;
  return r;
}

// A reply is checked in several places: its own status code, the presence of the handle, and the
// status inside the direct results. The replies carry no message texts, so the expected errors
// show the fallback wording for each place.
TEST_F(DatabricksTest, ExecuteReplyChecks) {
  auto client = connect();
  auto with_status = [](std::int32_t code, bool handle) {
    return [=](const Call& c) {
      auto r = tcli::testing::finished_statement();
      r.status.status_code = code;
      if (!handle) r.operation_handle.reset();
      return ok(c, r);
    };
  };
  // Code 1, success with information, is accepted for a statement.
  fake.on("ExecuteStatement", with_status(1, true));
  EXPECT_NO_THROW(run(client, "S"));
  fake.on("ExecuteStatement", with_status(2, true));
  EXPECT_EQ(run_failure(client, "S"), "Status error: 2 Execute failed");
  fake.on("ExecuteStatement", with_status(-1, true));
  EXPECT_EQ(run_failure(client, "S"), "Status error: -1 Execute failed");
  fake.on("ExecuteStatement", with_status(0, false));
  EXPECT_EQ(run_failure(client, "S"), "Operation failed: No operation handle returned");
  fake.on("ExecuteStatement", [](const Call& c) {
    auto r = waiting_statement();
    // The outer status stays good and only the nested one fails. The error speaks of
    // GetOperationStatus although no poll was sent, since the direct results stand in for the
    // first poll.
    r.direct_results->operation_status->status.status_code = 3;
    return ok(c, r);
  });
  EXPECT_EQ(run_failure(client, "S"), "Status error: 3 GetOperationStatus failed");
}

// The waits double from 100 ms: 100, 200, 400, 800, 1600, and then 2000 instead of 3200, because 2
// s is the cap. The state stays at waiting, so only the deadline can end the run.
TEST_F(DatabricksTest, PollingWaitsGrowAndEndAtTheDeadline) {
  auto client = connect();
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, waiting_statement()); });
  fake.on("GetOperationStatus", [this](const Call& c) {
    // Lets the replies use up time too, so that a deadline counted from the sleeps alone would
    // fail the bounds below.
    clock->advance(50ms);  // each reply takes a while
    TGetOperationStatusResp r;
    r.operation_state = 1;
    return ok(c, r);
  });
  EXPECT_EQ(run_failure(client, "SELECT slow"),
            "Operation failed: Operation polling timed out after 10 minutes");
  const auto sleeps = clock->sleeps();
  ASSERT_GE(sleeps.size(), 6u);
  EXPECT_EQ(std::vector(sleeps.begin(), sleeps.begin() + 6),
            (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1600ms, 2000ms}));
  std::chrono::milliseconds slept{0};
  for (auto s : sleeps) slept += s;
  // The other two calls in the log are OpenSession and ExecuteStatement.
  const auto polls = fake.methods().size() - 2;
  EXPECT_EQ(polls, sleeps.size() + 1);  // the first poll goes out at once, the last waiting answer ends it
  // The deadline is noticed when a reply arrives, so the run may overshoot by one wait and one
  // reply. If the waits stay at 2 s, poll 297 is answered at 599.95 s, still in time, and poll 298
  // at 602.0 s, so the two bounds leave room for just that count.
  EXPECT_LT(slept + 50ms * static_cast<int>(polls), 600s + 2s + 50ms);
  EXPECT_GE(slept + 50ms * static_cast<int>(polls), 600s);
  // A failed run closes nothing.
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, tcli::testing::finished_statement()); });
  // This run succeeds and sends one close. A close from the failed run would make the count 2. The
  // wait comes first because closes go out in the background.
  run(client, "SELECT 1");
  ASSERT_TRUE(fake.wait_for_method("CloseOperation"));
  const auto methods = fake.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "CloseOperation"), 1);
}

TEST_F(DatabricksTest, OperationStates) {
  auto client = connect();
  // Puts the display text both in the reply and in its status, since an operation error and a
  // status error are reported along different paths. The error text goes into the reply alone.
  auto polled = [](std::optional<std::int32_t> state, std::int32_t code, std::optional<std::string> display,
                   std::optional<std::string> error) {
    TGetOperationStatusResp r;
    r.operation_state = state;
    r.status.status_code = code;
    r.display_message = display;
    r.error_message = error;
    r.status.display_message = display;
    return r;
  };
  // The state is looked at before the status code: state 2 counts as finished even with code 3.
  // Without a state the code decides, and a code of 1 is then a failure. As when connecting, an
  // empty display message still wins over the error message.
  struct Case {
    const char* what;
    TGetOperationStatusResp reply;
    std::string failure;  // empty: finished
  } cases[] = {
      {"canceled", polled(3, 0, {}, {}), "Operation failed: Operation was canceled"},
      {"closed", polled(4, 0, {}, {}), "Operation failed: Operation was closed unexpectedly"},
      {"error with a display message", polled(5, 0, "division by zero", "e"),
       "Operation failed: division by zero"},
      {"error with an error message", polled(5, 0, {}, "e"), "Operation failed: e"},
      {"error with an empty display message", polled(5, 0, "", "e"), "Operation failed: "},
      {"error without a message", polled(5, 0, {}, {}), "Operation failed: Unknown operation error"},
      {"state 6", polled(6, 0, {}, {}), "Operation failed: Unexpected operation state: 6"},
      {"timed out", polled(8, 0, {}, {}), "Operation failed: Operation timed out on server"},
      {"no state, code 1 with its text", polled({}, 1, "busy", {}), "Status error: 1 busy"},
      {"no state, code 1 without text", polled({}, 1, {}, {}), "Status error: 1 GetOperationStatus failed"},
      {"finished with a failed code", polled(2, 3, {}, {}), ""},
  };
  // State 0 in the direct results counts as waiting, so the run goes on to poll.
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, waiting_statement(0)); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from 0 for each case, so that the first poll gets the waiting answer and the second
    // the reply under test. The handler refers to this counter and to the case, which is sound
    // because the run ends before the loop moves on.
    std::atomic<int> calls{0};
    // One waiting answer without a state first: code 0 without a state keeps waiting.
    fake.on("GetOperationStatus",
            [&](const Call& call) { return ok(call, calls++ == 0 ? polled({}, 0, {}, {}) : c.reply); });
    if (c.failure.empty()) {
      EXPECT_NO_THROW(run(client, "S"));
    } else {
      EXPECT_EQ(run_failure(client, "S"), c.failure);
    }
    // The second answer settles the run, whether it failed or finished, and no further poll
    // follows.
    EXPECT_EQ(calls.load(), 2);
  }
}

// The duration is completed minus started, 1250 - 1000 = 250 in the first case. It is absent when
// a time is missing or the difference is negative, and a difference of 2^40 is cut to 4294967295,
// the largest uint32.
TEST_F(DatabricksTest, TheFinishingReplyGivesCountAndDuration) {
  auto client = connect();
  struct Case {
    std::optional<std::int64_t> started, completed, modified;
    std::optional<bool> has_result_set;
    std::optional<std::uint32_t> duration;
    bool fetched;
  } cases[] = {
      {1000, 1250, 7, false, 250, false},
      {1250, 1000, {}, false, {}, false},
      {{}, 1000, {}, false, {}, false},
      {0, std::int64_t{1} << 40, {}, false, 4294967295u, false},
      {0, 0, {}, {}, 0, true},  // no hasResultSet: the handle's (true) decides
  };
  for (const auto& c : cases) {
    fake.on("ExecuteStatement", [&](const Call& call) {
      auto r = waiting_statement(2);
      // The handle promises a result set in all the cases. The first four fetch nothing because
      // the status says false, so the status overrides the handle when it has the flag.
      r.operation_handle->has_result_set = true;
      auto& s = *r.direct_results->operation_status;
      s.operation_started = c.started;
      s.operation_completed = c.completed;
      s.num_modified_rows = c.modified;
      s.has_result_set = c.has_result_set;
      return ok(call, r);
    });
    fake.on("FetchResults", [](const Call& call) {
      tcli::TFetchResultsResp page;
      page.results = tcli::TRowSet{};
      // The direct results hold no metadata here, so the page brings its own, with a schema of no
      // columns. That lets the fetching case finish with an empty result.
      page.result_set_metadata = tcli::TGetResultSetMetadataResp{};
      page.result_set_metadata->schema = std::vector<tcli::TColumnDesc>{};
      return ok(call, page);
    });
    // The log covers the earlier cases too, so the search for FetchResults starts at the calls
    // made from here on.
    const auto before = fake.calls().size();
    auto result = run(client, "S");
    EXPECT_EQ(result.duration, c.duration);
    EXPECT_EQ(result.rows_affected, c.modified);
    auto methods = fake.methods();
    EXPECT_EQ(std::find(methods.begin() + static_cast<std::ptrdiff_t>(before), methods.end(),
                        "FetchResults") != methods.end(),
              c.fetched);
  }
}

// Follows three kinds of clean-up: an operation the server has already closed, one the client
// closes in the background, and the session itself. Background calls are waited for by method name
// before they are counted.
TEST_F(DatabricksTest, BackgroundClosesAndCancellation) {
  auto client = connect();
  // Closed by the server in its direct results: nothing follows the ExecuteStatement.
  fake.on("ExecuteStatement",
          [](const Call& c) { return ok(c, tcli::testing::finished_statement({}, {}, true)); });
  run(client, "closed");
  // Not closed: CloseOperation goes out in the background with the operation's handle; its failure changes
  // nothing.
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, tcli::testing::finished_statement()); });
  fake.on("CloseOperation", [](const Call&) { return Answer{500, "no"}; });
  EXPECT_NO_THROW(run(client, "open"));
  ASSERT_TRUE(fake.wait_for_method("CloseOperation"));
  auto calls = fake.calls();
  // One close for two runs: the first run, closed by the server, has sent none.
  EXPECT_EQ(
      std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == "CloseOperation"; }),
      1);
  const auto& close =
      *std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == "CloseOperation"; });
  EXPECT_EQ(close.req.at(1).at(1).at(1).bytes(), tcli::testing::kOperation.guid);

  // Released off the runtime: nothing is sent. Released on it: CloseSession with the session's handle.
  auto other = connect();
  // The client is destroyed on the test's own thread, outside the runtime.
  other.reset();
  rt.block_on(release(std::move(client)));
  ASSERT_TRUE(fake.wait_for_method("CloseSession"));
  calls = fake.calls();
  // Both clients hold the same session handle, so the handle cannot tell whose close this is. The
  // count of 1 shows that the one dropped off the runtime sent nothing.
  EXPECT_EQ(
      std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == "CloseSession"; }), 1);
  const auto& closed =
      *std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == "CloseSession"; });
  EXPECT_EQ(closed.req.at(1).at(1).at(2).bytes(), tcli::testing::kSession.session_id.secret);
}

// Runs on real time, since sleeps that end at once would leave no wait to interrupt. The six polls
// have 100 + 200 + 400 + 800 + 1600 ms between them, so the test takes at least 3.1 s.
TEST_F(DatabricksTest, ACancelledRunStopsWaitingAtOnce) {
  auto cfg = config();
  auto client = rt.block_on(databricks_connect(rt, cfg));  // the steady clock: real waits
  fake.on("ExecuteStatement", [](const Call& c) { return ok(c, waiting_statement()); });
  fake.on("GetOperationStatus", [](const Call& c) {
    TGetOperationStatusResp r;
    r.operation_state = 1;
    return ok(c, r);
  });
  CancelSource cancel;
  // The cancel has to come from a second thread because block_on holds this one until the run
  // ends. The thread refers to `cancel`, so it is joined before that goes out of scope.
  std::thread canceller([&] {
    fake.wait_for_method("GetOperationStatus", 6);  // past the waits below 2 s
    cancel.cancel();
  });
  EXPECT_THROW(rt.block_on(with_cancel(run_locked(client, "SELECT slow"), cancel.token())), Cancelled);
  canceller.join();
  // Cancelled during the 2 s wait after the sixth poll: no seventh poll.
  const auto methods = fake.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "GetOperationStatus"), 6);
}

}  // namespace
}  // namespace qx::engines::testing
