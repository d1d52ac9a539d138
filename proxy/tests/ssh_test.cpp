// ssh_connect, channels, agent and host keys against the real sshd of the test run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <future>

#include "net/error.h"
#include "net/testing/run.h"
#include "proxy/channel.h"
#include "proxy/connect.h"
#include "proxy/error.h"
#include "proxy/fd_stream.h"
#include "proxy/testing/inetd_sshd.h"
#include "proxy/testing/ssh_fixture.h"
#include "support/trust.h"

namespace qx::proxy::testing {
namespace {

using net::testing::run;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Opens a channel to `port`, sends "ping" and reads it back: "" on success, else the error's text.
std::string round_trip(const settings::SshProxyConfig& config, std::uint16_t port) {
  // Each call has an io_context of its own, so no pending work passes from one case to the next.
  asio::io_context io;
  try {
    return run(io, [&]() -> asio::awaitable<std::string> {
      auto opening = open_ssh_channel(config, "127.0.0.1", port);
      auto stream = co_await std::move(opening);
      auto ping = bytes("ping");
      co_await net::write_all(*stream, ping);
      std::vector<std::uint8_t> back(4);
      // The echo may arrive in pieces; read_exact waits for all four bytes.
      co_await net::read_exact(*stream, back);
      co_return std::string(back.begin(), back.end()) == "ping" ? "" : "echo mismatch";
    }());
  } catch (const std::exception& e) {
    // Handing back the text, not failing here, lets the tests compare it word for word with the
    // message they expect.
    return e.what();
  }
}

// ssh-keygen -lf prints "256 SHA256:abc comment (ED25519)"; the cut runs from "SHA256:" to the
// next space and gives "SHA256:abc". This makes the expected value independent of the code under
// test.
std::string fingerprint(const std::string& public_key_file) {
  std::string out = output("ssh-keygen -lf " + public_key_file);
  auto start = out.find("SHA256:");
  return out.substr(start, out.find(' ', start) - start);
}

TEST_F(SshTest, PrivateKeysInEveryFormat) {
  EchoServer echo;
  std::string ed = key_copy("QX_SSH_KEY", "ed"), ec = key_copy("QX_SSH_KEY_ECDSA", "ec"),
              rsa = key_copy("QX_SSH_KEY_RSA", "rsa");
  // Rewritten in place by ssh-keygen -p (format, passphrase) and converted by puttygen.
  auto variant = [&](const std::string& from, const std::string& name, const std::string& args) {
    // Works on a copy under a name of its own, because ssh-keygen -p overwrites its file: ed, ec
    // and rsa must stay without a passphrase for the cases that follow. -P '' is the old
    // passphrase, and -N in `args` gives the new one.
    std::string path = dir.file(name);
    sh("cp " + from + " " + path + " && chmod 600 " + path + " && ssh-keygen -q -p -P '' " + args + " -f " +
       path);
    return read_file(path);
  };
  // puttygen writes to a separate output file, so the source key needs no copy here.
  auto ppk = [&](const std::string& from, const std::string& name, const std::string& args) {
    std::string path = dir.file(name);
    sh("puttygen " + from + " -O private -o " + path + " " + args + " 2>/dev/null");
    return read_file(path);
  };
  std::string pass_file = dir.file("pass");
  sh("printf 'secret words' > " + pass_file);
  // An empty `error` means that the ping came back. A `pass` of nullopt is a case of its own, "no
  // passphrase given", and has another text than a wrong passphrase.
  struct Case {
    std::string name, key;
    std::optional<std::string> pass;
    std::string error;
  };
  std::vector<Case> cases = {
      {"openssh ed25519", read_file(ed), {}, ""},
      {"openssh ecdsa", read_file(ec), {}, ""},
      {"openssh rsa", read_file(rsa), {}, ""},
      {"openssh ed25519, passphrase", variant(ed, "ed.p", "-N 'secret words'"), "secret words", ""},
      {"openssh ed25519, no passphrase",
       variant(ed, "ed.p2", "-N 'secret words'"),
       {},
       "SSH proxy key error: The key is encrypted"},
      {"openssh ed25519, wrong passphrase", variant(ed, "ed.p3", "-N 'secret words'"), "other",
       "SSH proxy key error: The key is corrupt or its passphrase is wrong"},
      {"pkcs1 rsa", variant(rsa, "rsa.pem", "-N '' -m PEM"), {}, ""},
      {"pkcs1 rsa, passphrase", variant(rsa, "rsa.pemp", "-N 'secret words' -m PEM"), "secret words", ""},
      {"pkcs1 rsa, no passphrase",
       variant(rsa, "rsa.pemp2", "-N 'secret words' -m PEM"),
       {},
       "SSH proxy key error: The key is encrypted"},
      {"sec1 ecdsa", variant(ec, "ec.pem", "-N '' -m PEM"), {}, ""},
      {"pkcs8 ecdsa", variant(ec, "ec.p8", "-N '' -m PKCS8"), {}, ""},
      {"pkcs8 rsa, passphrase", variant(rsa, "rsa.p8", "-N 'secret words' -m PKCS8"), "secret words", ""},
      {"pkcs8 rsa, no passphrase",
       variant(rsa, "rsa.p8b", "-N 'secret words' -m PKCS8"),
       {},
       "SSH proxy key error: The key is encrypted"},
      {"ppk v2 ed25519", ppk(ed, "ed2.ppk", "--ppk-param version=2"), {}, ""},
      {"ppk v3 ecdsa", ppk(ec, "ec3.ppk", ""), {}, ""},
      {"ppk v2 rsa, passphrase", ppk(rsa, "rsa2.ppk", "--ppk-param version=2 --new-passphrase " + pass_file),
       "secret words", ""},
      {"ppk v3 ed25519, passphrase", ppk(ed, "ed3.ppk", "--new-passphrase " + pass_file), "secret words", ""},
      {"ppk v3 rsa, passphrase", ppk(rsa, "rsa3.ppk", "--new-passphrase " + pass_file), "secret words", ""},
      {"ppk v3, no passphrase",
       ppk(ed, "ed3b.ppk", "--new-passphrase " + pass_file),
       {},
       "SSH proxy key error: The key is encrypted"},
      {"ppk v3, wrong passphrase", ppk(ec, "ec3b.ppk", "--new-passphrase " + pass_file), "other",
       "SSH proxy key error: The key is corrupt or its passphrase is wrong"},
      {"no key", "hello", {}, "SSH proxy key error: Could not read key"},
      {"key the server does not know", "", {}, "SSH proxy error: Authenticate failed"},
  };
  // A valid key that the server was never told about: it parses, so the refusal comes from
  // authentication and its text begins with "SSH proxy error", not "SSH proxy key error".
  sh("ssh-keygen -q -t ed25519 -N '' -f " + dir.file("stranger"));
  // Fills the last entry by position, so that case must stay at the end of the table.
  cases.back().key = read_file(dir.file("stranger"));
  for (const auto& c : cases) EXPECT_EQ(round_trip(with_key(c.key, c.pass), echo.port()), c.error) << c.name;
}

TEST_F(SshTest, PasswordsAndFailureTexts) {
  EchoServer echo;
  auto key = read_file(env("QX_SSH_KEY"));
  // The configs below are copies of one that works with a single field changed, so each error text
  // can be put down to that field.
  auto unreachable = with_key(key);
  unreachable.port = unused_port();
  auto unresolvable = with_key(key);
  // The .invalid domain is reserved and never resolves.
  unresolvable.host = "no-such-host.invalid";
  auto no_forward = with_key(key);
  // The key is accepted for this user too, so the error appears only when the channel is opened.
  no_forward.user = env("QX_SSH_NOFORWARD_USER");
  struct Case {
    std::string name;
    settings::SshProxyConfig config;
    // The port that sshd is asked to connect to, while config.port is sshd's own. The same unused
    // port serves both cases: as config.port it gives "Connection refused" from our connect, as
    // target it gives ConnectFailed from the server's.
    std::uint16_t target;
    std::string error;
  };
  std::vector<Case> cases = {
      {"password", with_password(env("QX_SSH_PASSWORD_USER"), env("QX_SSH_PASSWORD")), echo.port(), ""},
      {"wrong password", with_password(env("QX_SSH_PASSWORD_USER"), "nope"), echo.port(),
       "SSH proxy error: Authenticate failed"},
      {"nobody listening", unreachable, echo.port(), "SSH proxy error: Connection refused"},
      {"unknown name", unresolvable, echo.port(), "SSH proxy error: could not resolve to any address"},
      {"target closed", with_key(key), *unreachable.port,
       "SSH proxy error: Failed to open channel (ConnectFailed)"},
      {"forwarding forbidden", no_forward, echo.port(),
       "SSH proxy error: Failed to open channel (AdministrativelyProhibited)"},
  };
  for (const auto& c : cases) {
    std::string error = round_trip(c.config, c.target);
    EXPECT_EQ(error, c.error) << c.name;
    // No error text may contain the password, whichever case produced it.
    EXPECT_EQ(error.find(env("QX_SSH_PASSWORD")), std::string::npos);
  }
}

// The RSA signature follows the server's server-sig-algs: the second sshd lists rsa-sha2-512 there but
// accepts only rsa-sha2-256, so the attempt is refused and its log names the algorithm we chose.
TEST_F(SshTest, RsaHashFollowsServerSignatureAlgorithms) {
  EchoServer echo;
  auto config = with_key(read_file(env("QX_SSH_KEY_RSA")));
  // SetUp has listed the second server's host key as well, so this connect gets past the host
  // check and fails on the signature.
  config.port = static_cast<std::uint16_t>(std::stoi(env("QX_SSH2_PORT")));
  EXPECT_EQ(round_trip(config, echo.port()), "SSH proxy error: Authenticate failed");
  // "Authenticate failed" alone would also fit an unknown key. Only the server's log shows that
  // the refusal was about the algorithm.
  EXPECT_NE(read_file(env("QX_SSH2_LOG")).find("rsa-sha2-512 not in PubkeyAcceptedAlgorithms"),
            std::string::npos);
}

// SHA-1 host signatures (ssh-rsa) are refused with a text that says why; the same RSA host key signing with
// SHA-2 connects.
TEST_F(SshTest, Sha1HostSignaturesAreRefused) {
  EchoServer echo;
  std::string host_key = dir.file("host_rsa");
  sh("ssh-keygen -q -t rsa -b 2048 -N '' -f " + host_key);
  auto config = with_key(read_file(env("QX_SSH_KEY")));
  const std::pair<const char*, std::string> cases[] = {
      {"ssh-rsa",
       "SSH proxy error: the server signs its host key only with SHA-1 (ssh-rsa), which is refused as "
       "unsafe"},
      {"rsa-sha2-256", ""},
      {"rsa-sha2-512", ""},
  };
  for (const auto& [algorithms, want] : cases) {
    // The algorithm's name is also the folder's name, which keeps the files of the three servers
    // apart.
    InetdSshd sshd(dir.path() / algorithms, host_key, {std::string("HostKeyAlgorithms ") + algorithms});
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // connect reads the file. Without it the host would be unknown and the connect would end in a
    // trust question.
    std::ofstream(dir.path() / "home" / ".ssh" / "known_hosts", std::ios::app) << sshd.known_hosts_line();
    config.port = sshd.port();
    EXPECT_EQ(round_trip(config, echo.port()), want) << algorithms;
    // One session in the refused case too: the client must not try a second time.
    EXPECT_EQ(sshd.sessions_started(), 1) << algorithms;
  }
}

// A private ssh-agent that lives as long as the object, on a socket path the caller picks.
class Agent {
 public:
  explicit Agent(const std::string& socket) : socket_(socket) {
    pid_ = ::fork();
    // If exec fails, _exit ends the child at once, without running the exit handlers it inherited
    // from the test process. -D keeps ssh-agent in the foreground, so pid_ is the agent itself and
    // can be signalled and waited for.
    if (pid_ == 0) {
      ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The agent is ready once its socket exists. The wait is bounded at 100 times 20 ms, two
    // seconds.
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // waitpid reaps the child, so no zombie remains after the test.
  ~Agent() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The variable is set for this one command only; the test process keeps its own SSH_AUTH_SOCK.
  void add(const std::string& key) { sh("SSH_AUTH_SOCK=" + socket_ + " ssh-add -q " + key + " 2>/dev/null"); }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

TEST_F(SshTest, Agent) {
  EchoServer echo;
  // SetUp has removed SSH_AUTH_SOCK, so this is the case of a user without an agent.
  EXPECT_EQ(round_trip(with_agent(std::nullopt), echo.port()),
            "SSH proxy key error: Environment variable `SSH_AUTH_SOCK` not found");
  ::setenv("SSH_AUTH_SOCK", dir.file("gone").c_str(), 1);
  EXPECT_EQ(
      round_trip(with_agent(std::nullopt), echo.port()),
      "SSH proxy key error: Unable to connect to ssh-agent. The environment variable `SSH_AUTH_SOCK` was "
      "set, but it points to a nonexistent file or directory.");
  // The same missing path given in the settings has a shorter text, since the environment variable
  // plays no part.
  EXPECT_EQ(round_trip(with_agent(dir.file("gone")), echo.port()),
            "SSH proxy key error: No such file or directory");

  std::string socket = dir.file("agent.sock");
  Agent agent(socket);
  // An agent without keys is reachable, so this counts as failed authentication and not as a key
  // error.
  EXPECT_EQ(round_trip(with_agent(socket), echo.port()), "SSH proxy error: Authenticate failed");
  // Three keys: the server does not know the first, knows the second and the third.
  for (const char* name : {"a1", "a2", "a3"}) sh("ssh-keygen -q -t ed25519 -N '' -f " + dir.file(name));
  // authorized_keys lies beside the test key. sshd reads it at each login, so the new entries
  // count without a restart.
  sh("cat " + dir.file("a2.pub") + " " + dir.file("a3.pub") + " >> $(dirname " + env("QX_SSH_KEY") +
     ")/authorized_keys");
  // The order of adding matters: a1 must be offered and refused before a2 is accepted.
  for (const char* name : {"a1", "a2", "a3"}) agent.add(dir.file(name));
  ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  EXPECT_EQ(round_trip(with_agent(std::nullopt), echo.port()), "");
  std::string log = read_file(env("QX_SSH_LOG"));
  EXPECT_NE(log.find("Accepted publickey for " + env("QX_SSH_USER") + " from 127.0.0.1 port"),
            std::string::npos);
  // The keys are new in this test, so earlier entries of the shared log cannot contain their
  // fingerprints.
  EXPECT_NE(log.find(fingerprint(dir.file("a2.pub"))), std::string::npos);
  // a3 is authorized as well, so its absence shows that the client stops at the first key the
  // server accepts.
  EXPECT_EQ(log.find(fingerprint(dir.file("a3.pub"))), std::string::npos);
}

// A host no file knows, or whose key has changed, is put to the user; only an accepted key is recorded, in
// one line under OpenSSH's name for the host, and the next connect finds it. An IPv6 literal, bracketed or
// not, gets the same one name.
TEST_F(SshTest, NewAndChangedHostKeysAreAskedAndRecordedOnlyWhenAccepted) {
  EchoServer echo;
  // SetUp listed the server here; without this removal no question would be asked.
  std::filesystem::remove(dir.path() / "home" / ".ssh" / "known_hosts");
  const std::string port = env("QX_SSH_PORT");
  struct Case {
    std::string host, name, shown;  // as written in the settings, in known_hosts, in the question
  };
  for (const Case& c :
       {Case{"127.0.0.1", "[127.0.0.1]:" + port, "127.0.0.1:" + port},
        Case{"[::1]", "[::1]:" + port, "[::1]:" + port}, Case{"::1", "[::1]:" + port, "[::1]:" + port}}) {
    SCOPED_TRACE(c.host);
    // "[::1]" and "::1" are recorded under one name, so a key accepted in one round would answer
    // for the next.
    std::filesystem::remove(data_known_hosts());
    auto config = with_key(read_file(env("QX_SSH_KEY")));
    config.host = c.host;
    // Gives the question when the connect stops at one, and nullopt when it goes through. Other
    // exceptions leave the lambda and fail the test.
    auto ask = [&]() -> std::optional<TrustQuestion> {
      ConnectCancel cancel;
      try {
        ssh_connect(config, SshTarget{"127.0.0.1", echo.port()}, cancel);
        return std::nullopt;
      } catch (const TrustQuestion& q) {
        return q;
      }
    };
    std::string host_key = read_file(env("QX_SSH_HOST_KEY"));
    // The public key file reads "type base64 comment"; cutting at the last space drops the comment
    // and its newline, so the newline is put back. With port 2222 the line would be "[::1]:2222
    // type base64".
    std::string line = c.name + " " + host_key.substr(0, host_key.rfind(' ')) + "\n";

    auto first = ask();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fingerprint(), fingerprint(env("QX_SSH_HOST_KEY")));
    // No previous fingerprint marks a new host; a changed key carries one, as checked further
    // down.
    EXPECT_FALSE(first->previous());
    EXPECT_NE(std::string(first->what()).find(" of " + c.shown + " is not known yet"), std::string::npos)
        << first->what();
    // The result tells whether the question was still open, not what was decided: declining gives
    // true, and a second answer to the same id gives false.
    EXPECT_TRUE(answer_trust_question(first->id(), false));
    EXPECT_FALSE(answer_trust_question(first->id(), true));  // answered already
    EXPECT_FALSE(std::filesystem::exists(data_known_hosts()));
    // A refusal is not remembered, so the next connect asks again, under a new question.
    auto again = ask();
    ASSERT_TRUE(again);
    EXPECT_TRUE(answer_trust_question(again->id(), true));
    EXPECT_EQ(read_file(data_known_hosts()), line);
    struct stat st {};
    ASSERT_EQ(::stat(data_known_hosts().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The recorded line now answers for the user, and no question comes.
    EXPECT_FALSE(ask());
    EXPECT_EQ(round_trip(config, echo.port()), "");

    // The server was "reinstalled": our file holds another key (the second server's) for it.
    std::string other = read_file(env("QX_SSH2_HOST_KEY"));
    // The comment line is there to show that replacing a key leaves the other lines of the file
    // alone.
    sh("echo '# kept' > " + data_known_hosts() + " && echo '" + c.name + " " +
       other.substr(0, other.rfind(' ')) + "' >> " + data_known_hosts());
    auto changed = ask();
    ASSERT_TRUE(changed);
    // The question names both keys: the one on file as previous, the one the server presents now
    // as the new fingerprint.
    EXPECT_EQ(changed->previous(), fingerprint(env("QX_SSH2_HOST_KEY")));
    EXPECT_EQ(changed->fingerprint(), fingerprint(env("QX_SSH_HOST_KEY")));
    EXPECT_TRUE(answer_trust_question(changed->id(), true));
    EXPECT_EQ(read_file(data_known_hosts()), "# kept\n" + line);  // the old line replaced
    EXPECT_FALSE(ask());
  }
}

TEST_F(SshTest, ChannelStream) {
  EchoServer echo;
  auto config = with_key(read_file(env("QX_SSH_KEY")));
  asio::io_context io;
  run(io, [&]() -> asio::awaitable<void> {
    auto opening = open_ssh_channel(config, "127.0.0.1", echo.port());
    auto stream = co_await std::move(opening);
    // The cast relies on open_ssh_channel giving an FdStream; shutdown_write below is called
    // through that type.
    auto& fd = static_cast<FdStream&>(*stream);
    std::string error;
    try {
      // An empty write is an error, yet the stream stays usable, as the transfer below shows.
      co_await fd.write_some({});
    } catch (const net::NetError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "cannot send empty buffer");
    // A megabyte each way, more than the channel's window.
    std::vector<std::uint8_t> big(1 << 20);
    // Since 7 is odd, the pattern repeats only every 256 bytes (i = 37 gives 259, stored as 3), so
    // most lost or shifted blocks would show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // The lambda has a name because its coroutine uses the captures after the call returns; a
    // temporary would be gone by then.
    auto writer = [&]() -> asio::awaitable<void> {
      co_await net::write_all(fd, big);
      fd.shutdown_write();  // end of file on the channel: the echo server ends its side too
    };
    // Writing must run alongside the read. If the whole megabyte were sent first, the echo would
    // fill the window and the buffers with nobody reading, and both sides would stall.
    asio::co_spawn(io, writer(), asio::detached);
    std::vector<std::uint8_t> back(big.size());
    co_await net::read_exact(fd, back);
    EXPECT_TRUE(back == big);
    // With all the data read, one more read must end in an Eof error, which shows that the
    // half-close went to the echo server and came back.
    std::uint8_t more[1];
    bool eof = false;
    try {
      co_await fd.read_some(more);
    } catch (const net::NetError& e) {
      eof = e.kind() == net::NetErrorKind::Eof;
    }
    EXPECT_TRUE(eof);
  }());
}

TEST_F(SshTest, CancelledConnectEndsAtOnce) {
  // A listener that never answers: the SSH handshake would wait for ever.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(silent, 4);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  auto config = with_key(read_file(env("QX_SSH_KEY")));
  // The kernel completes the TCP connection from the listen backlog though nobody calls accept, so
  // the client gets as far as waiting for the server's first SSH message.
  config.port = ntohs(a.sin_port);
  std::promise<std::string> outcome;
  // The callback owns the descriptor it is given and must close it. Target port 1 is never tried,
  // because the handshake does not finish.
  auto cancel = open_ssh_channel_fd(config, SshTarget{"127.0.0.1", 1}, [&](std::exception_ptr e, int fd) {
    if (fd >= 0) ::close(fd);
    try {
      // Rethrowing is the way to reach the text inside an exception_ptr.
      if (e) std::rethrow_exception(e);
      outcome.set_value("");
    } catch (const std::exception& x) {
      outcome.set_value(x.what());
    }
  });
  // Gives the connect time to get into the handshake, so that the cancel interrupts a wait in
  // progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  cancel->cancel();
  auto result = outcome.get_future();
  // An ASSERT, because get() on a result that never comes would block for ever. Five seconds
  // bounds the wait; the check below asks for less than two.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), "Proxy IO error: Operation canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ::close(silent);
}

}  // namespace
}  // namespace qx::proxy::testing
