// qx-fake-tds: the fake server as a process, for clients of other makers. Writes the test CA's certificate
// to the file named by its first argument, prints its port, and serves until its standard input closes.
// With "--kerberos" it accepts integrated logins with the keytab in KRB5_KTNAME.

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "net/tests/cert_factory.h"
#include "tds/tests/fake_server.h"
#include "tds/tests/tokens.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: qx-fake-tds CA_FILE [--kerberos]\n";
    return 2;
  }
  qx::net::testing::TestCa ca;
  auto pem = ca.issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  std::ofstream(argv[1]) << ca.certificate_pem();
  qx::tds::testing::FakeTdsServer::Options options;
  options.certificate_pem = pem.certificate;
  options.key_pem = pem.key;
  options.kerberos = argc > 2 && std::strcmp(argv[2], "--kerberos") == 0;
  qx::tds::testing::FakeTdsServer server(options);
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
