#pragma once
// Undoes a reply's Content-Encoding (gzip or deflate) as its body arrives, fed any split of it. The HTTP
// client decodes here rather than in curl: a paused curl keeps whatever one network read decodes into, which
// a well-compressed reply makes hundreds of megabytes, while here one piece in never makes more than the
// compression's bound (about 1,000 times the piece) and the transfer pauses between pieces.

#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qx::net {

class ContentDecoder {
 public:
  // Takes a piece of decoded body; false stops the decoding.
  using Sink = std::function<bool(std::string_view)>;

  // The decoder of a Content-Encoding header's value; none for an identity body. An encoding it cannot undo
  // (another coding, or more than one) still gives a decoder, whose first decode() fails.
  static std::unique_ptr<ContentDecoder> for_encoding(std::string_view content_encoding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes `encoded`, the next piece of the body, handing what it makes to `sink` piece by piece. False once
  // the sink stopped. Throws std::runtime_error for a body that does not decode.
  bool decode(std::string_view encoded, const Sink& sink);
  // Throws std::runtime_error for a body that ended inside its encoding (a body that never began is empty).
  void finish() const;

 private:
  enum class Form { Gzip, Deflate, Unsupported };
  ContentDecoder(Form form, std::string name);
  void start(int window_bits);

  Form form_;
  std::string name_;  // the header's value, for the error text
  z_stream stream_{};
  bool started_ = false;  // inflateInit2 done
  bool fed_ = false;      // some input arrived
  bool ended_ = false;    // at the end of a complete stream
  std::string lead_;      // deflate's first bytes, until they tell its form
  std::string out_;
};

}  // namespace qx::net
