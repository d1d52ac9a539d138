// The HTTP client against cpp-httplib servers on 127.0.0.1.

#include "net/http_client.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "net/error.h"
#include "net/http_body_pipe.h"
#include "net/http_summary.h"
#include "net/testing/cert_factory.h"
#include "net/testing/http_server.h"
#include "support/cancel.h"
#include "support/runtime.h"

namespace qx::net {
namespace {

using testing::PemPair;
using testing::TestCa;
using testing::TestHttpServer;

struct Reply {
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::string body;
};

asio::awaitable<Reply> fetch(HttpClient client, HttpRequest request) {
  auto sending = client.send(std::move(request));
  HttpResponse response = co_await std::move(sending);
  auto reading = response.text();
  std::string body = co_await std::move(reading);
  co_return Reply{response.status(), response.headers(), std::move(body)};
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

struct Drained {
  std::uint64_t bytes = 0;
  std::size_t largest_piece = 0;
};

// Reads the body piece by piece, as a streamed reader does.
asio::awaitable<Drained> drain(HttpClient client, HttpRequest request) {
  auto sending = client.send(std::move(request));
  HttpResponse response = co_await std::move(sending);
  Drained drained;
  for (;;) {
    auto next = response.chunk();
    auto piece = co_await std::move(next);
    if (!piece) co_return drained;
    drained.bytes += piece->size();
    drained.largest_piece = std::max(drained.largest_piece, piece->size());
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  Reply run(HttpClient client, HttpRequest request) {
    return rt.block_on(fetch(std::move(client), std::move(request)));
  }
  // The failure of a request that must fail.
  HttpError failure(HttpClient client, HttpRequest request) {
    try {
      const Reply reply = run(std::move(client), std::move(request));
      ADD_FAILURE() << "the request succeeded: " << reply.status << " " << reply.body;
    } catch (const HttpError& e) {
      return e;
    }
    return HttpError::builder("none");
  }
  HttpClient client(HttpClientOptions options = {}) { return HttpClient(rt.executor(), std::move(options)); }

  Runtime rt{4, 2};
};

TEST_F(HttpClientTest, TwoHundredRequestsAtOnceOnOneClient) {
  TestHttpServer server;
  server.start();
  HttpClient shared = client();
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 200; ++i) {
    replies.push_back(asio::co_spawn(
        rt.executor(), fetch(shared, get(server.url("/echo?n=" + std::to_string(i)))), asio::use_future));
  }
  for (int i = 0; i < 200; ++i) {
    const Reply reply = replies[i].get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "GET\n/echo\n") << i;
  }
  EXPECT_EQ(server.requests(), 200);
}

TEST_F(HttpClientTest, RepliesKeepEveryHeaderValueStatusAndCharset) {
  TestHttpServer server;
  server.start();
  const Reply reply = run(client(), get(server.url("/headers")));
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "café");
  const auto multi = reply.headers.all("x-multi");
  ASSERT_EQ(multi.size(), 2u);
  EXPECT_EQ(multi[0], "a");
  EXPECT_EQ(multi[1], "b, c");
  EXPECT_EQ(reply.headers.first("X-MULTI"), "a");
  EXPECT_FALSE(reply.headers.first("X-Absent"));
}

TEST_F(HttpClientTest, DefaultHeadersAuthAndUserAgentGoWithEveryRequest) {
  TestHttpServer server;
  server.start();
  HttpClientOptions basic;
  basic.default_headers = {{"X-Default", "d"}, {"X-Own", "from the client"}};
  basic.user_agent = "Quarnetix";
  basic.auth = BasicAuth{"ann", "p:w"};
  HttpRequest post = get(server.url("/echo"));
  post.method = "POST";
  post.headers = {{"X-Own", "from the request"}};
  post.body = "payload";
  EXPECT_EQ(run(client(basic), post).body,
            "POST\n/echo\nAuthorization=Basic YW5uOnA6dw==\nUser-Agent=Quarnetix\nX-Default=d\n"
            "X-Own=from the request\npayload");

  HttpClientOptions bearer;
  bearer.auth = BearerAuth{"t0ken"};
  HttpRequest put = get(server.url("/echo"));
  put.method = "PUT";
  put.headers = {{"Content-Type", "text/plain"}};
  put.body = "x";
  EXPECT_EQ(run(client(bearer), put).body,
            "PUT\n/echo\nAuthorization=Bearer t0ken\nContent-Type=text/plain\nx");
}

// Requests one after another on one client go through the handles the earlier ones gave back: nothing of a
// request (method, body, headers) may reach the next, and one abandoned mid-body leaves the rest whole.
TEST_F(HttpClientTest, EachRequestSendsOnlyItsOwnPartsOnAReusedHandle) {
  TestHttpServer server;
  server.start();
  HttpClient shared = client();
  const auto request = [&](std::string method, std::vector<std::pair<std::string, std::string>> headers,
                           std::optional<std::string> body) {
    HttpRequest r = get(server.url("/echo"));
    r.method = std::move(method);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  };
  const struct {
    HttpRequest request;
    std::string body;
  } cases[] = {
      {request("POST", {{"X-Own", "mine"}}, "payload"), "POST\n/echo\nX-Own=mine\npayload"},
      {request("GET", {}, std::nullopt), "GET\n/echo\n"},
      {request("PUT", {{"Content-Type", "text/plain"}}, "x"), "PUT\n/echo\nContent-Type=text/plain\nx"},
      {request("HEAD", {}, std::nullopt), ""},
      {request("GET", {{"X-Default", "d"}}, std::nullopt), "GET\n/echo\nX-Default=d\n"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const Reply reply = run(shared, c.request);
      EXPECT_EQ(reply.status, 200) << c.request.method;
      EXPECT_EQ(reply.body, c.body) << c.request.method << " in round " << round;
    }
    // Dropped after its head, the request is abandoned with curl mid-transfer.
    rt.block_on([](HttpClient client, HttpRequest big) -> asio::awaitable<void> {
      auto sending = client.send(std::move(big));
      HttpResponse response = co_await std::move(sending);
      auto next = response.chunk();
      co_await std::move(next);
    }(shared, get(server.url("/big?n=" + std::to_string(8 << 20)))));
  }
}

TEST_F(HttpClientTest, BadRequestPartsFailBeforeAnythingIsSent) {
  TestHttpServer server;
  server.start();
  struct Case {
    const char* name;
    HttpRequest request;
    const char* text;
  } cases[] = {
      {"line feed in a value",
       {"GET", server.url("/echo"), {{"X-Key", "secret\nX-Evil: 1"}}, {}, {}},
       "the request could not be built: invalid HTTP header value"},
      {"control byte in a value",
       {"GET", server.url("/echo"), {{"X-Key", "secret\x01"}}, {}, {}},
       "the request could not be built: invalid HTTP header value"},
      {"name that is no token",
       {"GET", server.url("/echo"), {{"X Key", "v"}}, {}, {}},
       "the request could not be built: invalid HTTP header name"},
      {"file URL", get("file:///etc/passwd"),
       "the request could not be built: URL scheme is not http or https"},
      {"not a URL", get("not a url"), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpError e = failure(client(), c.request);
    EXPECT_EQ(e.kind(), HttpErrorKind::Builder);
    if (c.text) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
  EXPECT_EQ(server.requests(), 0);

  HttpClientOptions bad_default;
  bad_default.default_headers = {{"X-Key", "a\r\nb"}};
  EXPECT_THROW(client(bad_default), HttpError);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  TestHttpServer server;
  server.start();
  EXPECT_EQ(run(client(), get(server.url("/redirect"))).status, 302);
  HttpClientOptions follow;
  follow.follow_redirects = true;
  const Reply followed = run(client(follow), get(server.url("/redirect")));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "hello");
}

// A name other than "localhost" (which curl answers itself) that the hosts file gives 127.0.0.1, or none.
// Only a listed name: one the system looked up elsewhere would send the test off the machine.
std::optional<std::string> loopback_host_name() {
  std::ifstream hosts("/etc/hosts");
  for (std::string line; std::getline(hosts, line);) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(fields >> address) || address != "127.0.0.1") continue;
    while (fields >> name) {
      if (name != "localhost" &&
          name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos)
        return name;
    }
  }
  return std::nullopt;
}

// Through a host name, the resolver's own descriptors come and go before the connection's, which may take
// their numbers: a connection watched under a number's earlier file would stall until some time limit
// looked again, here the reply's or the body's, far beyond what a loopback server takes.
TEST_F(HttpClientTest, StreamedBodyArrivesWholeAcrossPauses) {
  TestHttpServer server;
  server.start();
  HttpClientOptions options;
  options.limits.reply_timeout = std::chrono::seconds(10);
  options.limits.low_speed_window = std::chrono::seconds(10);
  // The name a few times, each with a client of its own: whether curl watches the resolver's descriptor at
  // all depends on how soon the name resolves.
  std::vector<std::string> hosts;
  if (const auto name = loopback_host_name()) hosts.assign(6, *name);
  hosts.push_back("127.0.0.1");
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    constexpr std::uint64_t kSize = 8 << 20;
    const auto total = rt.block_on([](HttpClient c, std::string url) -> asio::awaitable<std::uint64_t> {
      auto sending = c.send(get(url));
      HttpResponse response = co_await std::move(sending);
      std::uint64_t bytes = 0;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (;;) {
        auto next = response.chunk();
        auto piece = co_await std::move(next);
        if (!piece) break;
        bytes += piece->size();
        // A slow reader: curl stops receiving while more than the pause threshold waits unread.
        timer.expires_after(std::chrono::milliseconds(bytes < (2 << 20) ? 5 : 0));
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_return bytes;
    }(client(options), server.url("/big?n=" + std::to_string(kSize), host)));
    EXPECT_EQ(total, kSize);
  }
}

std::uint64_t peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss);
}

// A reader slower than the network holds the body back: what waits unread (the pipe's window, the piece
// curl is paused over, the pieces kept for reuse) is a few MiB, whatever the body's size.
TEST_F(HttpClientTest, ASlowReaderKeepsTheBodyOutOfMemory) {
  TestHttpServer server;
  server.start();
  constexpr std::size_t kSize = 96 << 20;
  asio::thread_pool readers(1);
  [[maybe_unused]] const std::uint64_t before = peak_rss_kib();
  const auto read =
      rt.block_on([](HttpClient c, std::string url, asio::thread_pool& pool) -> asio::awaitable<std::size_t> {
        auto sending = c.send(get(url));
        HttpResponse response = co_await std::move(sending);
        auto reading = read_body_streamed(response, pool.get_executor(), [](BodyPipe& pipe) {
          std::size_t at = 0;
          for (std::string_view piece = pipe.next(); !piece.empty(); piece = pipe.next()) {
            at += piece.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          return at;
        });
        co_return co_await std::move(reading);
      }(client(), server.url("/big?n=" + std::to_string(kSize)), readers));
  EXPECT_EQ(read, kSize);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's quarantine holds freed memory back from reuse on purpose.
  EXPECT_LT(peak_rss_kib() - before, 32u << 10) << "KiB more at the peak";
#endif
}

// Read pieces go back to the client and the next ones, of this reply or the next, are received into their
// memory: every byte arrives once, in its place, whether the reader keeps up or lets pieces pile up.
TEST_F(HttpClientTest, ABodyReadThroughThePipeArrivesExactlyAsSent) {
  TestHttpServer server;
  server.start();
  constexpr std::size_t kSize = 6 << 20;
  asio::thread_pool readers(1);
  const HttpClient shared = client();
  for (int reply = 0; reply < 2; ++reply) {
    const auto mismatch = rt.block_on(
        [](HttpClient c, std::string url, asio::thread_pool& pool) -> asio::awaitable<std::size_t> {
          auto sending = c.send(get(url));
          HttpResponse response = co_await std::move(sending);
          auto reading = read_body_streamed(response, pool.get_executor(), [](BodyPipe& pipe) {
            std::size_t at = 0;
            for (std::string_view piece = pipe.next(); !piece.empty(); piece = pipe.next()) {
              for (char c : piece) {
                if (c != testing::big_body_byte(at)) return at;
                ++at;
              }
              // Slow at first, so that pieces pile up and grow into the memory given back.
              if (at < (2 << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return at == kSize ? std::size_t(-1) : at;
          });
          co_return co_await std::move(reading);
        }(shared, server.url("/big?n=" + std::to_string(kSize)), readers));
    EXPECT_EQ(mismatch, std::size_t(-1)) << "reply " << reply << ": the first wrong or missing byte";
  }
}

TEST_F(HttpClientTest, BodyLongerThanItsLimitFails) {
  TestHttpServer server;
  server.start();
  HttpRequest within = get(server.url("/big?n=1000"));
  within.body_limit = 1000;
  EXPECT_EQ(run(client(), within).body.size(), 1000u);

  HttpRequest over = get(server.url("/big?n=5000000"));
  over.body_limit = 1000;
  const HttpError e = failure(client(), over);
  EXPECT_EQ(e.kind(), HttpErrorKind::Body);
  EXPECT_EQ(http_failure_summary(e),
            "kind=body, cause=the reply body is longer than the limit of 1000 bytes, url=" +
                server.url("/big?n=<redacted>"));
}

// A compressed body whose last piece, sent once the rest has been read, decodes into the one byte past the
// limit: curl may have the whole body by then and report the transfer done, yet the refusal stands, else a
// cut body would pass as whole.
TEST_F(HttpClientTest, ACompressedBodyOneBytePastTheLimitFails) {
  TestHttpServer server;
  server.start();
  constexpr std::size_t kLimit = 4 << 20;
  HttpRequest request = get(server.url("/gzip-tail?n=" + std::to_string(kLimit)));
  request.body_limit = kLimit;
  const auto read = [](HttpClient c, HttpRequest r, testing::Gate* tail) -> asio::awaitable<void> {
    auto sending = c.send(std::move(r));
    HttpResponse response = co_await std::move(sending);
    std::size_t bytes = 0;
    for (;;) {
      auto next = response.chunk();
      auto piece = co_await std::move(next);
      if (!piece) co_return;
      bytes += piece->size();
      if (bytes == kLimit) tail->open();
    }
  };
  try {
    rt.block_on(read(client(), request, &server.gate()));
    ADD_FAILURE() << "the body was read whole";
  } catch (const HttpError& e) {
    EXPECT_EQ(http_failure_summary(e), "kind=body, cause=the reply body is longer than the limit of " +
                                           std::to_string(kLimit) +
                                           " bytes, url=" + server.url("/gzip-tail?n=<redacted>"));
  }
}

// A well-compressed body decodes into far more than a reader may leave unread while the transfer waits for it
// (one network read of it makes up to a quarter of a GiB): read piece by piece, it still arrives whole, in
// pieces of bounded size, with a length or chunked, and past its limit it fails with that limit's own error.
TEST_F(HttpClientTest, CompressedBodiesArriveWholeAndMeetTheirLimit) {
  TestHttpServer server;
  server.start();
  constexpr std::uint64_t kSize = std::uint64_t{192} << 20;
  for (const char* framing : {"length", "chunked"}) {
    SCOPED_TRACE(framing);
    const std::string url = server.url("/gzip?n=" + std::to_string(kSize) + "&framing=" + framing);
    const Drained whole = rt.block_on(drain(client(), get(url)));
    EXPECT_EQ(whole.bytes, kSize);
    EXPECT_LE(whole.largest_piece, std::size_t{32} << 20);

    HttpRequest limited = get(url);
    limited.body_limit = kSize / 2;
    try {
      rt.block_on(drain(client(), limited));
      ADD_FAILURE() << "the body was read whole";
    } catch (const HttpError& e) {
      EXPECT_EQ(http_failure_summary(e), "kind=body, cause=the reply body is longer than the limit of " +
                                             std::to_string(kSize / 2) + " bytes, url=" + url_for_text(url));
    }
  }
}

// A compressed body whose framing ends cleanly but whose encoding is cut short fails once the transfer is
// done, whether the cut leaves out part of the trailer (every byte already decoded) or the second half of the
// data.
TEST_F(HttpClientTest, ACompressedBodyCutShortFails) {
  TestHttpServer server;
  server.start();
  struct Case {
    const char* coding;
    const char* framing;
    const char* cut;
  };
  const Case cases[] = {
      {"gzip", "length", "trailer"}, {"gzip", "length", "middle"},      {"gzip", "chunked", "trailer"},
      {"gzip", "chunked", "middle"}, {"deflate", "chunked", "trailer"},
  };
  const auto outcome = [&](const std::string& url) -> std::string {
    try {
      return "a reply of " + std::to_string(run(client(), get(url)).body.size()) + " bytes";
    } catch (const HttpError& e) {
      return e.what();
    }
  };
  for (const auto& c : cases) {
    const std::string path =
        std::string("/gzip?n=1000000&coding=") + c.coding + "&framing=" + c.framing + "&cut=" + c.cut;
    EXPECT_EQ(
        outcome(server.url(path)),
        std::string("the reply body could not be decoded: the body ends inside its ") + c.coding + " data")
        << path;
  }
}

// A body that explains a failure keeps its first max_error_body bytes; the rest is never read, so a reply of
// any length costs no more. Every other body has the client's max_body unless the request names its own.
TEST_F(HttpClientTest, ErrorTextsAndBodiesKeepTheClientsLimits) {
  TestHttpServer server;
  server.start();
  HttpClientOptions options;
  options.limits.max_error_body = 1000;
  HttpClientOptions small_bodies;
  small_bodies.limits.max_body = 4000;
  auto error_text = [](HttpClient c, std::string url) -> asio::awaitable<std::string> {
    auto sending = c.send(get(url));
    HttpResponse response = co_await std::move(sending);
    auto reading = response.error_text();
    co_return co_await std::move(reading);
  };
  const auto cut = asio::co_spawn(rt.executor(), error_text(client(options), server.url("/big?n=500000000")),
                                  asio::use_future)
                       .get();
  std::string first_bytes(1000, '\0');
  for (std::size_t k = 0; k < first_bytes.size(); ++k) first_bytes[k] = testing::big_body_byte(k);
  EXPECT_EQ(cut, first_bytes);
  EXPECT_EQ(asio::co_spawn(rt.executor(), error_text(client(options), server.url("/hello")), asio::use_future)
                .get(),
            "hello");
  EXPECT_EQ(http_failure_summary(failure(client(small_bodies), get(server.url("/big?n=5000")))),
            "kind=body, cause=the reply body is longer than the limit of 4000 bytes, url=" +
                server.url("/big?n=<redacted>"));
}

TEST_F(HttpClientTest, CancellingMidBodyEndsTheRequest) {
  TestHttpServer server;
  server.start();
  CancelSource cancel;
  std::promise<void> reading;
  auto read = [](HttpClient c, std::string url, std::promise<void>* reading) -> asio::awaitable<std::string> {
    auto sending = c.send(get(url));
    HttpResponse response = co_await std::move(sending);
    auto first = response.chunk();
    std::string start = *co_await std::move(first);
    reading->set_value();
    auto rest = response.bytes();
    co_return start + co_await std::move(rest);
  };
  auto outcome = asio::co_spawn(
      rt.executor(), with_cancel(read(client(), server.url("/slow-body"), &reading), cancel.token()),
      asio::use_future);
  reading.get_future().get();
  cancel.cancel();
  EXPECT_THROW(outcome.get(), Cancelled);
  // The connection is closed, which the server sees at its next write.
  for (int i = 0; i < 200 && !server.body_abandoned(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server.body_abandoned());
}

TEST_F(HttpClientTest, TimeLimitEndsAStalledRequest) {
  TestHttpServer server;
  server.start();
  HttpClientOptions limited;
  limited.total_timeout = std::chrono::milliseconds(200);
  const HttpError e = failure(client(limited), get(server.url("/stall")));
  EXPECT_TRUE(e.timed_out());
  EXPECT_EQ(http_failure_summary(e).rfind("kind=timeout, cause=Operation timed out after ", 0), 0u)
      << http_failure_summary(e);
  EXPECT_NE(http_failure_summary(e).find(", url=" + server.url("/stall")), std::string::npos);
}

// What every request gets unless something shrinks it: the tests of the limits at work shrink them first.
TEST(HttpLimitsTest, StandardLimits) {
  const HttpLimits limits = HttpClientOptions{}.limits;
  EXPECT_EQ(limits, standard_http_limits());
  EXPECT_EQ(limits.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.reply_timeout, std::chrono::minutes(5));
  EXPECT_EQ(limits.low_speed_bytes, 1024u);
  EXPECT_EQ(limits.low_speed_window, std::chrono::minutes(1));
  EXPECT_EQ(limits.max_body, std::uint64_t{1} << 30);
  EXPECT_EQ(limits.max_error_body, std::uint64_t{1} << 20);
}

// A connect that is never answered ends at the connect time-out, long before the reply time-out would end it.
TEST_F(HttpClientTest, ConnectTimeOutEndsAConnectNeverAnswered) {
  testing::UnansweredListener listener;
  HttpClientOptions options;
  options.limits.connect_timeout = std::chrono::milliseconds(300);
  options.limits.reply_timeout = std::chrono::seconds(20);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  const HttpError e = failure(client(options), get(url));
  EXPECT_TRUE(e.timed_out());
  // curl words it "Connection timeout after 300 ms" or the system's "Connection timed out"; the reply
  // time-out's would be "no reply within 20 s".
  const std::string summary = http_failure_summary(e);
  EXPECT_TRUE(summary.starts_with("kind=timeout, cause=Connection time")) << summary;
  EXPECT_TRUE(summary.ends_with(", url=" + url)) << summary;
}

TEST_F(HttpClientTest, CertificateSwitches) {
  TestCa ca;
  const PemPair leaf = ca.issue("server", {"DNS:localhost"});
  TestHttpServer server(leaf);
  server.start();
  struct Case {
    const char* name;
    TlsVerify verify;
    bool trust_ca;
    const char* host;
    const char* failure;  // the summary's cause, or nullptr for success
  } cases[] = {
      {"full check", TlsVerify::Full, true, "localhost", nullptr},
      {"unknown root", TlsVerify::Full, false, "localhost",
       "SSL certificate problem: unable to get local issuer certificate"},
      {"wrong name", TlsVerify::Full, true, "127.0.0.1", nullptr},
      {"chain off, unknown root", TlsVerify::HostOnly, false, "localhost", nullptr},
      {"chain off, wrong name", TlsVerify::HostOnly, false, "127.0.0.1", nullptr},
      {"both off, wrong name", TlsVerify::None, false, "127.0.0.1", nullptr},
  };
  cases[2].failure = cases[4].failure = "";  // the library's own wording of a name mismatch
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;
    options.tls_verify = c.verify;
    if (c.trust_ca) options.trusted_roots_pem = ca.certificate_pem();
    const std::string url = server.url("/hello", c.host, true);
    if (!c.failure) {
      EXPECT_EQ(run(client(options), get(url)).body, "hello");
      continue;
    }
    const HttpError e = failure(client(options), get(url));
    EXPECT_TRUE(e.connect_failed());
    const std::string summary = http_failure_summary(e);
    if (*c.failure) {
      EXPECT_EQ(summary, "kind=connect, cause=" + std::string(c.failure) +
                             ", url=" + server.url("/hello", c.host, true));
    } else {
      EXPECT_EQ(summary.rfind("kind=connect, cause=SSL: no alternative certificate subject name matches", 0),
                0u)
          << summary;
    }
  }
}

TEST_F(HttpClientTest, FailureSummaries) {
  TestHttpServer server;
  server.start();
  const int closed_port = [] {
    TestHttpServer gone;
    gone.start();
    return gone.port();
  }();
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  EXPECT_EQ(http_failure_summary(failure(client(), get(refused_url))),
            "kind=connect, cause=Connection refused, url=" + refused_url);
  EXPECT_EQ(http_failure_summary(failure(client(), get(server.url("/short")))),
            "kind=body, cause=transfer closed with 90 bytes remaining to read, url=" + server.url("/short"));

  const auto status = [&](const std::string& path) {
    return rt.block_on([](HttpClient c, std::string url) -> asio::awaitable<std::string> {
      auto sending = c.send(get(url));
      HttpResponse response = co_await std::move(sending);
      co_return http_failure_summary(response.status_error());
    }(client(), server.url(path)));
  };
  EXPECT_EQ(status("/headers"), "kind=status, cause=503 Service Unavailable, url=" + server.url("/headers"));
  EXPECT_EQ(status("/status/599"),
            "kind=status, cause=599 <unknown status code>, url=" + server.url("/status/599"));

  // A reply body that does not read as what the caller expects, and the cut after 200 characters.
  const std::string long_text = std::string(199, 'a') + "éz";
  EXPECT_EQ(http_failure_summary(HttpError::decode(std::runtime_error(long_text), "http://h/")),
            "kind=decode, cause=" + std::string(199, 'a') + "é..., url=http://h/");
  EXPECT_EQ(http_failure_summary(HttpError::decode(std::runtime_error(std::string(200, 'b')))),
            "kind=decode, cause=" + std::string(200, 'b'));
  // No cause: the client's own description; the innermost cause wins over outer ones.
  EXPECT_EQ(http_failure_summary(HttpError(HttpErrorKind::Upgrade)),
            "kind=unknown, cause=the connection could not be upgraded");
  HttpError nested(HttpErrorKind::Request,
                   {std::make_exception_ptr(std::runtime_error("outer")),
                    std::make_exception_ptr(
                        NetError(NetErrorKind::Io, "inner", std::make_error_code(std::errc::timed_out)))},
                   "https://user:secret@h/x");
  EXPECT_EQ(http_failure_summary(nested), "kind=timeout, cause=inner, url=https://user@h/x");

  // Passwords and tokens travel in URLs: error texts keep the query's names and drop every value, of any
  // text.
  const std::pair<const char*, const char*> urls[] = {
      {"https://ann:pw@h:8/p?authToken=t0k&flag&empty=&a=b=c#frag?x=1",
       "https://ann@h:8/p?authToken=<redacted>&flag&empty=&a=<redacted>#frag?x=1"},
      {"http://[::1]:9/v2/pipeline?authToken=t", "http://[::1]:9/v2/pipeline?authToken=<redacted>"},
      {"libsql://db/?token=t", "libsql://db/?token=<redacted>"},
      {"http://h/p#only?a=fragment", "http://h/p#only?a=fragment"},
      {"not a url?key=k", "not a url?key=<redacted>"},
      {"http://user:@h/", "http://user@h/"},
  };
  for (const auto& [url, shown] : urls) EXPECT_EQ(url_for_text(url), shown) << url;
  const std::string tokened = refused_url + "?authToken=t0ken-value";
  EXPECT_EQ(http_failure_summary(failure(client(), get(tokened))),
            "kind=connect, cause=Connection refused, url=" + refused_url + "?authToken=<redacted>");
}

// A connector that reaches the test server whatever host the URL names, and counts its calls.
struct CountingConnector {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  int port;
  asio::awaitable<int> operator()(HttpTarget target) const {
    ++*calls;
    if (target.host != "db.invalid") throw NetError(NetErrorKind::Io, "tunnel refused " + target.host);
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)},
                                  asio::use_awaitable);
    co_return socket.release();
  }
};

TEST_F(HttpClientTest, ConnectorSuppliesEveryConnection) {
  TestHttpServer server;
  server.server().set_keep_alive_max_count(100);
  server.start();
  const std::string url = server.url("/hello", "db.invalid");
  // A proxy from the environment is not used when a connector is set.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    CountingConnector connector{.port = server.port()};
    HttpClientOptions options;
    options.connector = connector;
    options.reuse_connections = reuse;
    HttpClient tunnelled = client(options);
    EXPECT_EQ(run(tunnelled, get(url)).body, "hello");
    EXPECT_EQ(run(tunnelled, get(url)).body, "hello");
    EXPECT_EQ(connector.calls->load(), reuse ? 1 : 2);
  }
  ::unsetenv("http_proxy");

  HttpClientOptions refusing;
  refusing.connector = CountingConnector{.port = server.port()};
  const std::string other = server.url("/hello", "other.invalid");
  EXPECT_EQ(http_failure_summary(failure(client(refusing), get(other))),
            "kind=connect, cause=tunnel refused other.invalid, url=" + other);
}

}  // namespace
}  // namespace qx::net
