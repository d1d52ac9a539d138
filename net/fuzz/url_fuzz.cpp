// libFuzzer target for the URL parser: any bytes, absolute or against two bases. No crash, no read past
// the input, and reading a serialization back gives the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/url.h"
#include "net/url_encode.h"

namespace {

void check_round_trip(const qx::net::Url& url) {
  const std::string href = url.href();
  const qx::net::Url again = qx::net::Url::parse(href);
  if (!(again == url) || again.href() != href) std::abort();
  if (url.query()) (void)qx::net::parse_form(*url.query());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const qx::net::Url bases[] = {qx::net::Url::parse("http://u:p@h:1/a/b?q#f"),
                                       qx::net::Url::parse("sc://h/a/b"),
                                       qx::net::Url::parse("file:///C:/x")};
  try {
    check_round_trip(qx::net::Url::parse(input));
  } catch (const qx::net::UrlError&) {
  }
  for (const auto& base : bases) {
    try {
      check_round_trip(qx::net::Url::parse(input, &base));
    } catch (const qx::net::UrlError&) {
    }
  }
  // The setters on a copy of a base, with the input as the value.
  qx::net::Url url = bases[size % 3];
  switch (size % 8) {
    case 0:
      url.set_protocol(input);
      break;
    case 1:
      url.set_host(input);
      break;
    case 2:
      url.set_hostname(input);
      break;
    case 3:
      url.set_port(input);
      break;
    case 4:
      url.set_pathname(input);
      break;
    case 5:
      url.set_search(input);
      break;
    case 6:
      url.set_username(input);
      url.set_password(input);
      break;
    default:
      url.set_hash(input);
      break;
  }
  check_round_trip(url);
  return 0;
}
