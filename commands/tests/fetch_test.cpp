// `fetch` against an HTTP server on 127.0.0.1 started by the test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/testing/harness.h"

namespace qx::commands {
namespace {

using nlohmann::json;
using namespace std::string_literals;
using testing::Harness;

// Drives the `fetch` command through a Harness and compares its JSON reply or error text with what
// an httplib server inside the test process was told to send. SetUp registers the routes, binds a
// port and runs the accept loop on `thread_`; a test then builds its argument text with args(),
// which takes the address from url() and so needs `port_` set. TearDown ends the loop and joins
// the thread. Timing routes only fail under the shortened limits that one test passes to its
// Harness.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server_.Get("/limited", [](const httplib::Request&, httplib::Response& res) {
      res.status = 429;
      res.set_header("Retry-After", "7");
      res.set_content("slow down", "text/plain");
    });
    server_.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      // The single byte 0xE9 is é in ISO-8859-1 but not valid UTF-8 by itself, so the expected
      // "café" appears only if the body is converted by its declared charset.
      res.set_content("caf\xe9", "text/plain; charset=ISO-8859-1");
    });
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      // The server reads no body of a GET; its length shows that one was sent.
      const auto body = req.method == "GET" ? req.get_header_value("Content-Length") : req.body;
      // A header that is absent reads as an empty string, so a bare GET echoes "GET||".
      res.set_content(req.method + "|" + req.get_header_value("X-Api-Key") + "|" + body, "text/plain");
    };
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(64, 'x'), "text/plain");
    });
    // Answers its head, one piece of body, then nothing for longer than the test's idle limit.
    server_.Get("/stalls", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        // The provider is called again with the offset reached so far: 0 sends five bytes, then 5
        // falls through to the sleep.
        if (offset == 0) return sink.write("start", 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        sink.done();
        return true;
      });
    });
    // One byte every 100 ms: each byte would restart an idle limit, but the body never reaches the speed.
    server_.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        // Ends the body after 600 bytes, about 60 s at this pace, so the handler cannot run
        // forever.
        if (offset >= 600) {
          sink.done();
          return true;
        }
        if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write("x", 1);
      });
    });
    server_.Get("/silent", [](const httplib::Request&, httplib::Response& res) {
      // The head goes out only after the handler returns, so the client sees not even a status
      // line for 2.5 s.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.set_content("late", "text/plain");
    });
    // A body of exactly the default limit.
    server_.Get("/at-default-limit", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(64u << 20, 'x'), "text/plain");
    });
    server_.Get("/past-default-limit", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string((64u << 20) + 1, 'x'), "text/plain");
    });
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    // Binding happens before the thread starts, so `port_` is already written when the first URL
    // is built.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a loop that has started; connections queue on the bound socket meanwhile.
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // Must come before the join, which would otherwise wait forever on the accept loop.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // `extra` is pasted unescaped after the URL's closing quote, so it has to begin with a comma, as
  // in `,"headers":null`.
  std::string args(const std::string& method, const std::string& path, const std::string& extra = "") const {
    return R"({"method":")" + method + R"(","url":")" + url(path) + "\"" + extra + "}";
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Fetch, StatusAndBodyComeBackWhateverTheStatus) {
  Harness h;
  EXPECT_EQ(h.ok("fetch", args("GET", "/missing")), R"({"status":404,"body":"not here"})");
  EXPECT_EQ(h.ok("fetch", args("GET", "/empty", R"(,"headers":null)")), R"({"status":200,"body":""})");
  EXPECT_EQ(h.ok("fetch", args("GET", "/latin1")), R"({"status":200,"body":"café"})");
  EXPECT_EQ(h.ok("fetch", args("GET", "/limited")), R"({"status":429,"body":"slow down","retryAfter":"7"})");
}

TEST_F(Fetch, MethodHeadersAndBodyAreSent) {
  Harness h;
  EXPECT_EQ(json::parse(h.ok(
                "fetch", args("POST", "/echo", R"(,"headers":{"X-Api-Key":"k1"},"body":"payload")")))["body"],
            "POST|k1|payload");
  // "sent anyway" is 11 bytes long, which is the Content-Length echoed here.
  EXPECT_EQ(json::parse(h.ok("fetch", args("GET", "/echo", R"(,"body":"sent anyway")")))["body"], "GET||11");
  EXPECT_EQ(json::parse(h.ok("fetch", args("GET", "/echo")))["body"], "GET||");
  // The method may also come as an object whose key is the method's name with a null value.
  EXPECT_EQ(json::parse(h.ok("fetch", R"({"method":{"POST":null},"url":")" + url("/echo") + "\"}"))["body"],
            "POST||");
}

TEST_F(Fetch, FailuresNeverCarryHeaderValues) {
  Harness h;
  // In the raw string `\n` is a JSON escape, so the decoded header value holds a real line break.
  const auto smuggled =
      h.error("fetch", args("GET", "/echo", R"(,"headers":{"X-Api-Key":"secret\nX-Evil: 1"})"));
  EXPECT_EQ(smuggled.rfind("HTTP request failed: ", 0), 0u) << smuggled;
  EXPECT_EQ(smuggled.find("secret"), std::string::npos) << smuggled;

  // The zeroed port lets the kernel choose a free one, and getsockname reads back which it was.
  const auto closed_port = [] {
    // A port that was just free: bound without listening, then released.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }();
  const auto refused =
      h.error("fetch", R"({"method":"GET","url":"http://127.0.0.1:)" + std::to_string(closed_port) +
                           R"(/","headers":{"X-Api-Key":"secret"}})");
  EXPECT_EQ(refused.rfind("HTTP request failed: ", 0), 0u) << refused;
  EXPECT_EQ(refused.find("secret"), std::string::npos) << refused;

  EXPECT_EQ(
      h.error("fetch", R"({"method":"GET","url":"file:///etc/passwd"})").rfind("HTTP request failed: ", 0),
      0u);
  EXPECT_EQ(h.error("fetch", R"({"method":"GET","url":"not a url"})").rfind("HTTP request failed: ", 0), 0u);
}

TEST_F(Fetch, BodiesPastTheLimitSilentAndSlowServersFail) {
  // Starts from a copy of the defaults so that only these four limits change. The 64 bytes of /big
  // exceed 32, and the 2.5 s sleeps outlast the 1 s limits.
  auto limits = default_fetch_limits();
  limits.max_body = 32;
  limits.reply_timeout = std::chrono::seconds(1);
  limits.low_speed_bytes = 64;
  limits.low_speed_window = std::chrono::seconds(1);
  Harness h(true, limits);
  const auto big = h.error("fetch", args("GET", "/big"));
  EXPECT_EQ(big.rfind("Failed to read HTTP response: ", 0), 0u) << big;
  EXPECT_NE(big.find("32 bytes"), std::string::npos) << big;
  // Both routes end in this one text: /stalls sends nothing after its first five bytes, and
  // /trickle manages about 10 bytes a second against the required 64.
  const std::string slow =
      "Failed to read HTTP response: a body could not be transferred: the reply came slower than 64 "
      "bytes a second for 1 s";
  EXPECT_EQ(h.error("fetch", args("GET", "/stalls")), slow);
  EXPECT_EQ(h.error("fetch", args("GET", "/trickle")), slow);
  // No head arrived here, so the error takes the request's prefix instead of the one for reading a
  // response.
  EXPECT_EQ(h.error("fetch", args("GET", "/silent")),
            "HTTP request failed: the request could not be sent: no reply within 1 s");
  // Within the limits a body still comes back whole.
  EXPECT_EQ(h.ok("fetch", args("GET", "/missing")), R"({"status":404,"body":"not here"})");
}

TEST_F(Fetch, TheDefaultLimitIsSixtyFourMebibytes) {
  Harness h;
  const auto at = h.ok("fetch", args("GET", "/at-default-limit"));
  // An x needs no JSON escaping, so the reply is the 24-byte envelope plus 67108864 body bytes.
  EXPECT_EQ(at.size(), R"({"status":200,"body":""})"s.size() + (64u << 20));
  const auto past = h.error("fetch", args("GET", "/past-default-limit"));
  EXPECT_NE(past.find("67108864 bytes"), std::string::npos) << past.substr(0, 300);
}

}  // namespace
}  // namespace qx::commands
