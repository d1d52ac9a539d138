// TLS modes against a MariaDB of the test's own, started with certificates made here: a private CA, a server
// certificate for 127.0.0.1 only, and a client identity for a user that requires one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/mysql/connection.h"
#include "db/result_names.h"
#include "db/testing/mysql_fixture.h"
#include "mysql/testing/greeting_server.h"
#include "result/error.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace qx::db {
namespace {

namespace fs = std::filesystem;
using settings::MySqlTlsMode;

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class TlsServer {
 public:
  TlsServer() {
    fs::create_directories(dir_ / "tmp");
    std::string d = dir_.string();
    auto cert = [&](const std::string& name, const std::string& subject, const std::string& ext) {
      sh("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout " + name +
         ".key -subj '/CN=" + subject + "' -out " + name + ".csr 2>/dev/null && printf '" + ext + "' > " +
         name + ".ext && openssl x509 -req -in " + name +
         ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + name + ".ext -out " + name +
         ".pem 2>/dev/null");
    };
    sh("cd " + d +
       " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=qx test CA' -days 2 "
       "-out ca.pem 2>/dev/null");
    cert("server", "127.0.0.1", "subjectAltName=IP:127.0.0.1\\n");
    cert("client", "qx client", "extendedKeyUsage=clientAuth\\n");

    sh("mariadb-install-db --no-defaults --user=root --datadir=" + d +
       "/data --auth-root-authentication-method=socket"
       " >" +
       d + "/install.log 2>&1");
    port = free_port();
    std::vector<std::string> args = {"mariadbd",
                                     "--no-defaults",
                                     "--user=root",
                                     "--datadir=" + d + "/data",
                                     "--port=" + std::to_string(port),
                                     "--bind-address=127.0.0.1",
                                     "--socket=" + d + "/sock",
                                     "--skip-name-resolve",
                                     "--ssl-ca=" + d + "/ca.pem",
                                     "--ssl-cert=" + d + "/server.pem",
                                     "--ssl-key=" + d + "/server.key",
                                     "--log-error=" + d + "/server.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "mariadbd", nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    sh("mariadb-admin --no-defaults --socket=" + d +
       "/sock -uroot --wait=60 --connect-timeout=60 ping >/dev/null 2>&1");
    sh("mariadb --no-defaults --socket=" + d +
       "/sock -uroot -e \"CREATE USER 'qx'@'%' IDENTIFIED BY 'qx'; "
       "CREATE USER 'idq'@'%' IDENTIFIED BY 'idq' REQUIRE X509;\"");
    ca = slurp(dir_ / "ca.pem");
    client_cert = slurp(dir_ / "client.pem");
    client_key = slurp(dir_ / "client.key");
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  fs::path tmp() const { return dir_ / "tmp"; }

  std::uint16_t port = 0;
  std::string ca, client_cert, client_key;

 private:
  test_support::TempFolder scratch_{"qx-mysql-tls-test"};
  fs::path dir_ = scratch_.path();
  pid_t pid_ = -1;
};

TEST(MySqlTls, ModesVerifyAsConfigured) {
  TlsServer server;
  ::setenv("TMPDIR", server.tmp().c_str(), 1);  // where the client's private PEM files go
  Runtime rt{2, 2};

  auto config = [&](MySqlTlsMode mode, std::optional<std::string> ca, std::string host = "127.0.0.1") {
    settings::MySqlConfig c;
    c.host = host;
    c.port = server.port;
    c.user = "qx";
    c.password = "qx";
    c.tls.mode = mode;
    c.tls.config.ca = std::move(ca);
    return c;
  };
  auto cipher = [&](settings::MySqlConfig c) {
    auto conn = rt.block_on(mysql_open(rt, std::move(c), false));
    auto rows = rt.block_on(MySqlAdapter::select(conn, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
    return std::get<std::string>(rows.at(0).at(1).v);
  };

  EXPECT_EQ(cipher(config(MySqlTlsMode::Disabled, {})), "");
  EXPECT_NE(cipher(config(MySqlTlsMode::Required, {})), "");               // private CA, not checked
  EXPECT_NE(cipher(config(MySqlTlsMode::RequiredVerify, server.ca)), "");  // chain and 127.0.0.1 checked
  EXPECT_NE(cipher(config(MySqlTlsMode::Required, {}, "localhost")), "");  // names not checked either

  // Verification fails without the CA (the system's roots do not know it) and for a name the certificate
  // lacks.
  for (auto c : {config(MySqlTlsMode::RequiredVerify, {}),
                 config(MySqlTlsMode::RequiredVerify, server.ca, "localhost")}) {
    std::string error = testing::error_text(rt, mysql_open(rt, c, false));
    EXPECT_EQ(error.rfind("Input/output error: ", 0), 0u) << error;
  }

  // A user that requires a client certificate gets in with the identity only.
  auto identity = config(MySqlTlsMode::RequiredVerify, server.ca);
  identity.user = "idq";
  identity.password = "idq";
  std::string refused = testing::error_text(rt, mysql_open(rt, identity, false));
  EXPECT_EQ(refused.rfind("Server error: `ERROR 1045 (28000): Access denied for user 'idq'", 0), 0u)
      << refused;
  identity.tls.config.cert = server.client_cert;
  identity.tls.config.key = server.client_key;
  EXPECT_NE(cipher(identity), "");

  EXPECT_TRUE(fs::is_empty(server.tmp()));
  ::unsetenv("TMPDIR");
}

// The PEM texts are never files on disk, not even while a connection is being opened, so a process killed
// then leaves none behind. The server here accepts and never answers, holding the client mid-open.
TEST(MySqlTls, CertificateTextsNeverTouchTheDisk) {
  test_support::TempFolder tmp{"qx-mysql-pem"};
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  Runtime rt{2, 2};
  settings::MySqlConfig c;
  c.host = "127.0.0.1";
  c.port = ntohs(a.sin_port);
  c.user = "qx";
  c.tls.mode = MySqlTlsMode::RequiredVerify;
  c.tls.config.ca = "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n";
  c.tls.config.cert = c.tls.config.ca;
  c.tls.config.key = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  std::string error;
  std::thread opening([&] { error = testing::error_text(rt, mysql_open(rt, c, false)); });
  const int accepted = ::accept(listener, nullptr, nullptr);  // the client is inside its open now
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  ::close(accepted);
  opening.join();
  ::close(listener);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  ::unsetenv("TMPDIR");
}

// Both modes that ask for TLS refuse such a server before the login: no user name, no password scramble
// leaves the machine.
TEST(MySqlTls, ServerWithoutTlsGetsNothingAfterItsGreeting) {
  Runtime rt{2, 2};
  for (auto mode : {MySqlTlsMode::Required, MySqlTlsMode::RequiredVerify}) {
    // A greeting that offers no TLS, as a stripping relay would send it.
    mysql::testing::GreetingServer server(mysql::testing::Greeting::Plain);
    settings::MySqlConfig c;
    c.host = "127.0.0.1";
    c.port = server.port;
    c.user = "qx";
    c.password = "secret";
    c.tls.mode = mode;
    const std::string error = testing::error_text(rt, mysql_open(rt, c, false));
    EXPECT_EQ(error,
              "Input/output error: the TLS mode requires an encrypted connection, but the server does not "
              "offer TLS");
    EXPECT_EQ(server.received(), 0) << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace qx::db
