// Serves GET /body?n=BYTES on 127.0.0.1 from one block in memory, printing its port on the first line,
// until its standard input closes.

#include <httplib.h>

#include <iostream>
#include <string>
#include <thread>

int main() {
  static const std::string block(1 << 20, 'x');
  httplib::Server server;
  server.Get("/body", [](const httplib::Request& req, httplib::Response& res) {
    const auto size = std::stoull(req.get_param_value("n"));
    // Not a text type, so the server sends it uncompressed.
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(block.data(), std::min(length, block.size()));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  std::cout << port << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.stop();
  listener.join();
}
