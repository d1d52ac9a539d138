#pragma once
// A 2xx reply body read while it arrives: the strict reader pulls the body piece by piece on a pool of
// body readers, so rows go on (into a reply being encoded, say) before the body has ended, a body that
// turns bad fails at its first bad byte, and no body is ever held whole.

#include <asio.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/chunks.h"
#include "json/error.h"
#include "json/text_source.h"
#include "net/http_body_pipe.h"
#include "net/http_client.h"
#include "net/http_error.h"

namespace qx::httpsql {

// Readers wait on the network, so they have threads of their own, apart from the blocking pool's file
// and driver work. A few suffice: a reader whose thread is busy only holds its transfer paused.
asio::thread_pool& body_reader_pool();

class PipeChunks final : public json::ChunkStream {
 public:
  explicit PipeChunks(net::BodyPipe& pipe) : pipe_(pipe) {}
  std::string_view next() override { return pipe_.next(); }

 private:
  net::BodyPipe& pipe_;
};

// read(source) over the body of `response`; a body that does not read (or has more than white space after
// its value) is the HTTP client's Decode failure for the reply's URL, as with read_reply_body.
template <class Read>
auto read_reply_streamed(net::HttpResponse& response, Read read)
    -> asio::awaitable<std::invoke_result_t<Read&, json::Source&>> {
  auto reader = [read = std::move(read), url = response.url()](net::BodyPipe& pipe) mutable {
    PipeChunks chunks(pipe);
    try {
      json::TextSource source(chunks);
      auto value = read(static_cast<json::Source&>(source));
      source.finish();
      return value;
    } catch (const json::Error& e) {
      throw net::HttpError::decode(e, url);
    }
  };
  auto reading = net::read_body_streamed(response, body_reader_pool().get_executor(), std::move(reader));
  co_return co_await std::move(reading);
}

}  // namespace qx::httpsql
