// Answers every request that names "long_cell" with one engine's reply of one row holding one text cell of
// CELL bytes ("endless": a cell that never ends), plain or compressed, made as it is sent; any other request
// gets the engine's reply without rows. KIND: rqlite, d1, turso, clickhouse, wae (Workers Analytics Engine)
// or r2sql (rows as objects), wae-late or r2sql-late (the row before the columns' names), clickhouse-int64 or
// databend-int64 (a cell of digits in an Int64 column); ENCODING: identity, gzip, deflate (zlib-wrapped) or
// raw-deflate. Prints its port on 127.0.0.1, then serves until standard input closes.
// Usage: qx-bench-long-cell KIND CELL ENCODING
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The cell's text: plain ASCII, no escapes, as most long texts are; or digits, for a number column.
constexpr std::string_view kWords = "lorem ipsum dolor sit amet, consectetur adipiscing elit; ";
constexpr std::string_view kDigits = "1234567890";
constexpr std::size_t kBlock = std::size_t{1} << 20;

struct Shape {
  std::string before, after, empty;
  std::string_view fill = kWords;
};

Shape shape(const std::string& kind) {
  if (kind == "rqlite")
    return {R"({"results":[{"columns":["c"],"types":["text"],"values":[[")",
            R"("]],"time":0.001}],"time":0.002})", R"({"results":[{"columns":[],"types":[],"values":[]}]})"};
  if (kind == "d1") {
    const std::string tail = R"(},"meta":{"changes":0,"duration":0.4,"rows_read":1},"success":true}],)"
                             R"("success":true,"errors":[]})";
    return {R"({"result":[{"results":{"columns":["c"],"rows":[[")", R"("]])" + tail,
            R"({"result":[{"results":{"columns":[],"rows":[])" + tail};
  }
  if (kind == "turso") {
    const std::string head = R"({"baton":null,"base_url":null,"results":[{"type":"ok","response":{"type":)"
                             R"("execute","result":{"cols":[)";
    const std::string tail =
        R"(],"affected_row_count":0,"last_insert_rowid":null,"query_duration_ms":0.25}}},)"
        R"({"type":"ok","response":{"type":"close"}}]})";
    return {head + R"({"name":"c","decltype":"TEXT"}],"rows":[[{"type":"text","value":")", R"("}])" + tail,
            head + R"(],"rows":[)" + tail};
  }
  if (kind == "clickhouse")
    return {R"({"meta":[{"name":"c","type":"String"}],"data":[[")", R"("]],"rows":1})",
            R"({"meta":[],"data":[],"rows":0})"};
  if (kind == "clickhouse-int64")
    return {R"({"meta":[{"name":"c","type":"Int64"}],"data":[[")", R"("]],"rows":1})",
            R"({"meta":[],"data":[],"rows":0})", kDigits};
  if (kind == "databend-int64") {
    const std::string head = R"({"id":"q1","session":{"database":"default"},"schema":)";
    const std::string tail =
        R"(,"state":"Succeeded","error":null,"stats":{"running_time_ms":1.0},"affect":null})";
    return {head + R"([{"name":"c","type":"Int64"}],"data":[[")", R"("]])" + tail,
            head + R"([],"data":[])" + tail, kDigits};
  }
  const std::string wae_meta = R"("meta":[{"name":"c","type":"String"}])";
  const std::string wae_empty = R"({"meta":[],"data":[],"rows":0,"rows_before_limit_at_least":0})";
  if (kind == "wae")
    return {"{" + wae_meta + R"(,"data":[{"c":")", R"("}],"rows":1,"rows_before_limit_at_least":1})",
            wae_empty};
  if (kind == "wae-late")
    return {R"({"data":[{"c":")", R"("}],)" + wae_meta + R"(,"rows":1,"rows_before_limit_at_least":1})",
            wae_empty};
  const std::string r2_schema =
      R"("schema":[{"name":"c","descriptor":{"type":{"name":"string"},"nullable":true}}])";
  const std::string r2_tail = R"(,"success":true,"errors":[],"messages":[]})";
  const std::string r2_empty = R"({"result":{"schema":[],"rows":[]})" + r2_tail;
  if (kind == "r2sql")
    return {R"({"result":{)" + r2_schema + R"(,"rows":[{"c":")", R"("}]})" + r2_tail, r2_empty};
  if (kind == "r2sql-late")
    return {R"({"result":{"rows":[{"c":")", R"("}],)" + r2_schema + "}" + r2_tail, r2_empty};
  throw std::invalid_argument("unknown kind " + kind);
}

// The body's bytes from `offset` on, into `out` (at most its size): before, the cell, after.
std::size_t body_bytes(const Shape& s, std::uint64_t cell, std::uint64_t offset, char* out,
                       std::size_t size) {
  std::size_t n = 0;
  const auto part = [&](std::string_view bytes) {
    if (offset >= bytes.size()) {
      offset -= bytes.size();
      return;
    }
    const std::size_t take = std::min(bytes.size() - offset, size - n);
    std::memcpy(out + n, bytes.data() + offset, take);
    n += take;
    offset = 0;
  };
  part(s.before);
  if (offset >= cell) {
    offset -= cell;
  } else {
    while (n < size && offset < cell) {
      const std::size_t at = offset % s.fill.size();
      const std::size_t take =
          std::min({s.fill.size() - at, size - n, static_cast<std::size_t>(cell - offset)});
      std::memcpy(out + n, s.fill.data() + at, take);
      n += take;
      offset += take;
    }
    offset = 0;
  }
  if (n < size) part(s.after);
  return n;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Compresses what it is given as gzip, zlib-wrapped deflate or raw deflate (by ENCODING), handing the output
// to `out`.
class Compressor {
 public:
  explicit Compressor(const std::string& encoding) {
    const int window_bits = encoding == "gzip" ? 31 : encoding == "deflate" ? 15 : -15;
    if (deflateInit2(&z_, 6, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
  }
  ~Compressor() { deflateEnd(&z_); }
  template <class Out>
  bool put(std::string_view in, int flush, Out&& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      deflate(&z_, flush);
      const std::size_t made = sizeof buffer_ - z_.avail_out;
      if (made && !out(std::string_view(buffer_, made))) return false;
    } while (z_.avail_out == 0);
    return true;
  }

 private:
  z_stream z_{};
  char buffer_[1 << 16];
};

struct Reply {
  std::string head;  // status line and headers
  std::string body;  // whole, when it is made before it is sent
  bool stream = false;
};

class Server {
 public:
  Server(const std::string& kind, const std::string& cell, std::string encoding)
      : shape_(shape(kind)), endless_(cell == "endless"), encoding_(std::move(encoding)) {
    if (!endless_) cell_ = std::stoull(cell);
    if (encoding_ != "identity" && encoding_ != "gzip" && encoding_ != "deflate" &&
        encoding_ != "raw-deflate")
      throw std::invalid_argument("unknown encoding " + encoding_);
    if (encoding_ != "identity" && !endless_) {
      // A finite compressed body is made once: compressing it on every request would time the compressor.
      Compressor c(encoding_);
      std::vector<char> block(kBlock);
      for (std::uint64_t offset = 0;;) {
        const std::size_t n = body_bytes(shape_, cell_, offset, block.data(), block.size());
        offset += n;
        c.put({block.data(), n}, n ? Z_NO_FLUSH : Z_FINISH, [&](std::string_view out) {
          compressed_ += out;
          return true;
        });
        if (n == 0) break;
      }
    }
  }

  void serve(int fd) {
    std::string in;
    char buffer[1 << 16];
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        in.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t length = 0;
      const std::string head = in.substr(0, end + 4);
      for (std::string_view name : {"Content-Length:", "content-length:"}) {
        if (const auto at = head.find(name); at != std::string::npos)
          length = std::stoull(head.substr(at + name.size()));
      }
      while (in.size() < end + 4 + length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        in.append(buffer, static_cast<std::size_t>(n));
      }
      const bool wanted = in.find("long_cell") != std::string::npos;
      in.erase(0, end + 4 + length);
      if (!(wanted ? send_long(fd) : send_whole(fd, shape_.empty, false))) return;
      if (endless_ && wanted) return;
    }
  }

 private:
  bool send_whole(int fd, std::string_view body, bool encoded) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
    if (encoded) head += "Content-Encoding: " + content_encoding() + "\r\n";
    return send_all(fd, head + "\r\n") && send_all(fd, body);
  }

  bool send_long(int fd) {
    if (!endless_ && encoding_ != "identity") return send_whole(fd, compressed_, true);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    if (endless_) {
      head += "Connection: close\r\n";
      if (encoding_ != "identity") head += "Content-Encoding: " + content_encoding() + "\r\n";
    } else {
      head +=
          "Content-Length: " + std::to_string(shape_.before.size() + cell_ + shape_.after.size()) + "\r\n";
    }
    if (!send_all(fd, head + "\r\n")) return false;
    std::vector<char> block(kBlock);
    if (!endless_ || encoding_ == "identity") {
      // The cell never ends for an endless body: the client hangs up at its limit.
      const std::uint64_t cell = endless_ ? ~std::uint64_t{0} : cell_;
      for (std::uint64_t offset = 0;;) {
        const std::size_t n = body_bytes(shape_, cell, offset, block.data(), block.size());
        if (n == 0) return true;
        if (!send_all(fd, {block.data(), n})) return false;
        offset += n;
      }
    }
    // A bomb: the compressed text of one block of the cell, repeated. A full flush after each leaves the
    // compressor with no history, so each copy of that block decodes on its own.
    Compressor c(encoding_);
    const auto send = [fd](std::string_view out) { return send_all(fd, out); };
    if (!c.put(shape_.before, Z_FULL_FLUSH, send)) return false;
    std::string repeated;
    const std::size_t n =
        body_bytes(shape_, ~std::uint64_t{0}, shape_.before.size(), block.data(), block.size());
    c.put({block.data(), n}, Z_FULL_FLUSH, [&](std::string_view out) {
      repeated += out;
      return true;
    });
    for (;;) {
      if (!send_all(fd, repeated)) return false;
    }
  }

  // Raw deflate goes by the same name as the zlib-wrapped kind: a client tells them apart by their first
  // bytes.
  std::string content_encoding() const { return encoding_ == "raw-deflate" ? "deflate" : encoding_; }

  Shape shape_;
  bool endless_;
  std::uint64_t cell_ = 0;
  std::string encoding_;
  std::string compressed_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qx-bench-long-cell KIND CELL ENCODING\n";
    return 2;
  }
  Server server(argv[1], argv[2], argv[3]);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("listen");
    return 1;
  }
  std::thread([&] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread([&server, fd] {
        server.serve(fd);
        ::close(fd);
      }).detach();
    }
  }).detach();
  std::cout << ntohs(address.sin_port) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
