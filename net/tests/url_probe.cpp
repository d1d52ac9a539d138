// Parses one URL per input line and prints its parts, for the comparison with another URL implementation
// (tests/url_oracle.mjs). Input lines: {"input": text, "base": text or absent}. Output lines: the getters'
// values, or {"failure": message}.

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "net/url.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto request = nlohmann::json::parse(line);
    nlohmann::json reply;
    try {
      std::optional<qx::net::Url> base;
      if (request.contains("base")) base = qx::net::Url::parse(request["base"].get<std::string>());
      const auto url = qx::net::Url::parse(request["input"].get<std::string>(), base ? &*base : nullptr);
      reply = {{"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
               {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
               {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
               {"hash", url.hash()}};
      if (qx::net::Url::parse(url.href()) != url) reply["reparsed"] = qx::net::Url::parse(url.href()).href();
    } catch (const qx::net::UrlError& e) {
      reply = {{"failure", e.what()}};
    }
    std::cout << reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
}
