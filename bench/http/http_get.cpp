// http_get URL BYTES: one GET through the HTTP client with the whole body read into memory; fails unless
// the body has BYTES bytes.

#include <iostream>
#include <string>

#include "net/http_client.h"
#include "support/runtime.h"

namespace {

asio::awaitable<std::size_t> get(qx::net::HttpClient client, std::string url) {
  qx::net::HttpRequest request;
  request.url = std::move(url);
  auto sending = client.send(std::move(request));
  qx::net::HttpResponse response = co_await std::move(sending);
  auto reading = response.bytes();
  const std::string body = co_await std::move(reading);
  co_return body.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: http_get URL BYTES\n";
    return 2;
  }
  qx::Runtime runtime(2, 1);
  qx::net::HttpClient client(runtime.executor());
  const std::size_t size = runtime.block_on(get(client, argv[1]));
  if (size != std::stoull(argv[2])) {
    std::cerr << "got " << size << " bytes\n";
    return 1;
  }
}
