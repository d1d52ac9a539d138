#pragma once

// A fake SQL Server on 127.0.0.1 for tests: PRELOGIN, TLS with a test CA's certificate (the handshake
// framed in PRELOGIN packets), LOGIN7 parsed and recorded, SQL login or Kerberos (gss_accept_sec_context
// with the keytab in KRB5_KTNAME), and scripted replies to SQL batches and sp_executesql calls. One thread
// per connection, plain blocking sockets.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx::tds::testing {

struct LoginRecord {
  std::uint32_t tds_version = 0;
  std::uint32_t packet_size = 0;
  std::string host_name, user, password, app_name, server_name, library, database;
  bool readonly_intent = false;
  bool integrated = false;
  std::string principal;  // the Kerberos client, when integrated
};

struct Request {
  enum Kind { Batch, Rpc } kind;
  std::string text;
  std::uint64_t transaction = 0;  // the descriptor in ALL_HEADERS
};

struct Reply {
  std::string tokens;
  bool drop = false;  // close the connection instead of answering
  // How the reply travels: payload bytes per packet (0: the negotiated packet size), bytes per write, each
  // its own TLS record (0: one write), and a last packet without end-of-message, after which the server
  // waits with the connection open.
  std::size_t packet_payload = 0;
  std::size_t write_piece = 0;
  bool unfinished = false;
  bool silent = false;  // never answer: the server waits for the next request or the connection's end
  // Called after the first `hold_after` bytes of the tokens have been sent (as packets without
  // end-of-message), before the rest: a test holds the rest of the reply back with it.
  std::size_t hold_after = 0;
  std::function<void()> hold;
};

class FakeTdsServer {
 public:
  struct Options {
    std::string certificate_pem;
    std::string key_pem;
    std::uint8_t encryption = 3;  // the PRELOGIN answer: required
    std::string user = "sa";
    std::string password = "Fake#Passw0rd";
    std::optional<std::pair<std::string, std::uint16_t>> routing;  // sent after LOGINACK
    bool kerberos = false;
  };

  explicit FakeTdsServer(Options options);
  ~FakeTdsServer();
  FakeTdsServer(const FakeTdsServer&) = delete;
  FakeTdsServer& operator=(const FakeTdsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Its certificate's fingerprint as the client shows it.
  std::string certificate_fingerprint() const;
  // Records its certificate in the known-certificates `file` for `host` and its port, as a user who trusted
  // it at first contact has.
  void trust_in(const std::filesystem::path& file, const std::string& host) const;
  int login_count() const { return logins_count_; }
  std::vector<LoginRecord> logins() const;
  std::vector<Request> requests() const;
  // Waits until `n` requests have arrived (at most `seconds`); true when they did.
  bool wait_requests(std::size_t n, int seconds = 10) const;
  // Replies to exactly this text; unscripted texts get the built-in answers (see fake_server.cpp).
  void script(const std::string& text, Reply reply);
  // Closes every open connection, as a restarting server would.
  void drop_all();

  struct Impl;

 private:
  void accept_loop();
  void serve(int fd);

  Options options_;
  std::unique_ptr<Impl> impl_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> logins_count_{0};
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<LoginRecord> logins_;
  std::vector<Request> requests_;
  std::map<std::string, std::shared_ptr<const Reply>> scripts_;  // shared: a bench reply is never copied
  std::set<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qx::tds::testing
