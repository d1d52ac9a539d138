// qx-fake-tds: the fake server as a process, for clients of other makers. Writes the test CA's certificate
// to the file named by its first argument, prints its port, and serves until its standard input closes.
// With "--known-certs FILE" it first records its certificate for localhost and its port in FILE (the format
// of mssql_known_certs), as a user who trusted it at first contact has.
// With "--kerberos" it accepts integrated logins with the keytab in KRB5_KTNAME; with "--bench N" it answers
// "SELECT * FROM bench" with N rows of int, bigint, nvarchar(40), float and datetime, encoded beforehand
// (datetime, not datetime2: FreeTDS's bsqldb, the reference, cannot print datetime2).

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "net/testing/cert_factory.h"
#include "tds/testing/fake_server.h"
#include "tds/testing/tokens.h"

namespace {

using namespace qx::tds::testing;

std::string bench_reply(std::size_t rows) {
  std::vector<Col> columns = {{"a", "\x26\x04"},
                              {"b", "\x26\x08"},
                              {"c", std::string("\xE7\x50\x00", 3) + latin1_collation()},
                              {"d", "\x6D\x08"},
                              {"e", "\x6F\x08"}};
  std::string out = colmetadata(columns);
  out.reserve(rows * 64);
  for (std::size_t i = 0; i < rows; ++i) {
    double d = static_cast<double>(i) / 7;
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    std::string text = utf16("row " + std::to_string(i) + " text");
    std::uint32_t ticks = static_cast<std::uint32_t>((i % 86400) * 300);
    out += '\xD1';
    out += u8(4) + u32(static_cast<std::uint32_t>(i));
    out += u8(8) + u64(i * 1000003);
    out += u16(static_cast<std::uint16_t>(text.size())) + text;
    out += u8(8) + u64(bits);
    out += u8(8) + u32(static_cast<std::uint32_t>(45291 + i / 86400)) + u32(ticks);
  }
  return out + done(0x10, rows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: qx-fake-tds CA_FILE [--kerberos | --bench N] [--known-certs FILE]\n";
    return 2;
  }
  qx::net::testing::TestCa ca;
  auto pem = ca.issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  std::ofstream(argv[1]) << ca.certificate_pem();
  qx::tds::testing::FakeTdsServer::Options options;
  options.certificate_pem = pem.certificate;
  options.key_pem = pem.key;
  std::size_t bench_rows = 0;
  std::string known_certs;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kerberos") == 0)
      options.kerberos = true;
    else if (std::strcmp(argv[i], "--bench") == 0 && i + 1 < argc)
      bench_rows = std::stoul(argv[++i]);
    else if (std::strcmp(argv[i], "--known-certs") == 0 && i + 1 < argc)
      known_certs = argv[++i];
  }
  qx::tds::testing::FakeTdsServer server(options);
  if (bench_rows) server.script("SELECT * FROM bench", {bench_reply(bench_rows)});
  // The clients under test then find the certificate trusted, as after the user's first answer.
  if (!known_certs.empty()) server.trust_in(known_certs, "localhost");
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
