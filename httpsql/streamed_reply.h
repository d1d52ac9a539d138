#pragma once
// A 2xx reply body read while it arrives: the strict reader pulls the body piece by piece on a pool of
// body readers, so rows go on (into a reply being encoded, say) before the body has ended, a body that
// turns bad fails at its first bad byte, and no body is ever held whole.

#include <asio.hpp>
#include <functional>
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
#include "result/row_sink.h"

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

// For a reply that has no checks of its own beyond its reading.
inline constexpr auto no_checks = [](auto&, const net::HttpResponse&) {};

// One request of an HTTP SQL client whose reply is read while it arrives: the 2xx body through
// read_reply_streamed(read), then the reply's own checks, check(value, response), which throw the client's
// failure. A refused reply's body, as error_body reads it, becomes refused(response, body), the client's
// failure to throw; every net::HttpError on the way (checks included) becomes failed(error).
template <class Read, class Check, class Refused, class Failed,
          class ErrorBody = decltype(&net::HttpResponse::error_text)>
auto send_streamed(const net::HttpClient& http, net::HttpRequest request, Read read, Check check,
                   Refused refused, Failed failed, ErrorBody error_body = &net::HttpResponse::error_text)
    -> asio::awaitable<std::invoke_result_t<Read&, json::Source&>> {
  try {
    auto sending = http.send(std::move(request));
    net::HttpResponse response = co_await std::move(sending);
    if (!response.success()) {
      auto reading = std::invoke(error_body, response);
      const std::string body = co_await std::move(reading);
      throw refused(response, body);
    }
    auto reading = read_reply_streamed(response, std::move(read));
    auto value = co_await std::move(reading);
    check(value, response);
    co_return value;
  } catch (const net::HttpError& e) {
    throw failed(e);
  }
}

// The result convert(reply) makes of a streamed reply whose rows went to `rows` (when given) as they were
// read: the reader clears the reply's `rows_to` once it sends them. Rows that came before their columns were
// kept in the reply instead; they go to the sink now, as convert made them.
template <class Reply, class Convert>
result::QueryResult streamed_result(Reply reply, result::RowSink* rows, Convert convert) {
  const bool sent = rows && !reply.rows_to;
  result::QueryResult result = convert(std::move(reply));
  if (rows && !sent) {
    rows->begin(result.columns);
    result::send_rows(result.rows, *rows);
  }
  return result;
}

}  // namespace qx::httpsql
