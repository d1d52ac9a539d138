#include "net/http_decoding.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "support/ascii.h"

namespace qx::net {
namespace {

constexpr std::size_t kOutStep = 64 * 1024;
constexpr int kGzipOrZlib = MAX_WBITS + 32;  // zlib recognises either wrapper by its header

std::string lower_trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  text = text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
  return to_ascii_lower(text);
}

}  // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::for_encoding(std::string_view content_encoding) {
  std::vector<std::string> codings;
  for (std::size_t at = 0; at <= content_encoding.size();) {
    const auto comma = std::min(content_encoding.find(',', at), content_encoding.size());
    auto coding = lower_trimmed(content_encoding.substr(at, comma - at));
    if (!coding.empty() && coding != "identity") codings.push_back(std::move(coding));
    at = comma + 1;
  }
  if (codings.empty()) return nullptr;
  Form form = Form::Unsupported;
  // One coding only: each further one multiplies what a single piece can decode into.
  if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "x-gzip")) form = Form::Gzip;
  if (codings.size() == 1 && codings[0] == "deflate") form = Form::Deflate;
  return std::unique_ptr<ContentDecoder>(new ContentDecoder(form, lower_trimmed(content_encoding)));
}

ContentDecoder::ContentDecoder(Form form, std::string name) : form_(form), name_(std::move(name)) {
  if (form_ == Form::Unsupported) return;
  out_.resize(kOutStep);
  if (form_ == Form::Gzip) start(kGzipOrZlib);
}

ContentDecoder::~ContentDecoder() {
  if (started_) inflateEnd(&stream_);
}

void ContentDecoder::start(int window_bits) {
  started_ = inflateInit2(&stream_, window_bits) == Z_OK;
  if (!started_) throw std::bad_alloc();
}

bool ContentDecoder::decode(std::string_view encoded, const Sink& sink) {
  if (encoded.empty()) return true;
  if (form_ == Form::Unsupported) throw std::runtime_error("unsupported Content-Encoding: " + name_);
  fed_ = true;
  if (!started_) {
    // Deflate comes with its zlib wrapper or, from some servers, without: its first two bytes tell.
    const bool earlier = !lead_.empty();  // its first byte came alone, before this piece
    lead_.append(encoded.substr(0, 2 - lead_.size()));
    if (lead_.size() < 2) return true;
    const auto cmf = static_cast<unsigned char>(lead_[0]);
    const auto flags = static_cast<unsigned char>(lead_[1]);
    const bool wrapped = (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flags) % 31 == 0;
    start(wrapped ? MAX_WBITS : -MAX_WBITS);
    if (earlier && !decode(lead_.substr(0, 1), sink)) return false;
  }
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  stream_.avail_in = static_cast<uInt>(encoded.size());
  for (;;) {
    if (ended_ && stream_.avail_in > 0) {
      // gzip allows members one after another; anything else after the end is not the body's.
      if (form_ != Form::Gzip) throw std::runtime_error(name_ + " data goes on after its end");
      inflateReset(&stream_);
      ended_ = false;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int status = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t made = out_.size() - stream_.avail_out;
    if (status == Z_STREAM_END) {
      ended_ = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      throw std::runtime_error(name_ + " data does not decode: " +
                               (stream_.msg ? stream_.msg : "zlib error " + std::to_string(status)));
    }
    if (made > 0 && !sink(std::string_view(out_.data(), made))) return false;
    // A full step may leave output behind in the decoder; otherwise the input is all used.
    if (stream_.avail_in == 0 && (ended_ || stream_.avail_out != 0)) return true;
    if (status == Z_BUF_ERROR) return true;
  }
}

void ContentDecoder::finish() const {
  if (form_ == Form::Unsupported) return;
  if (fed_ && !ended_) throw std::runtime_error("the body ends inside its " + name_ + " data");
}

}  // namespace qx::net
