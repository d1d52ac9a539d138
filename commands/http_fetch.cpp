/*
 * Runs one HTTP request from start to finish on the calling thread, with a new libcurl handle each
 * time. Headers are checked before the handle is made; the transfer then fills a Transfer through
 * two callbacks, and the collected body is converted to UTF-8 by the charset of its content type.
 * Failures leave as CommandError, worded by how far the response had come. Only the libcurl
 * initialisation is shared between calls.
 */
#include "commands/http_fetch.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "commands/error.h"
#include "support/utf8.h"

namespace qx::commands {
namespace {

// Lives on the stack of http_fetch; libcurl hands its address back to both callbacks during the
// transfer.
struct Transfer {
  std::string body;
  std::string content_type;
  bool head_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->head_done = true;
  t->body.append(data, size * count);
  // Any other count would make libcurl abort the transfer with a write error.
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // libcurl passes one whole header line per call, so a bare line break marks the end of a head.
  if (line == "\r\n" || line == "\n") t->head_done = true;
  constexpr std::string_view kType = "content-type:";
  if (line.size() > kType.size()) {
    std::string start(line.substr(0, kType.size()));
    std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return std::tolower(c); });
    if (start == kType) t->content_type = std::string(line.substr(kType.size()));
  }
  return size * count;
}

// A header name is an HTTP token; a value has no control characters but tab (so no header can be smuggled).
bool valid_header(const std::string& name, const std::string& value) {
  static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  // Unsigned, because std::isalnum is undefined for negative char values.
  for (unsigned char c : name)
    if (!std::isalnum(c) && kTokenPunct.find(static_cast<char>(c)) == std::string_view::npos) return false;
  // CR and LF fall below 0x20 and are refused; bytes from 0x80 up pass, so a value may hold UTF-8.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Expects the raw header value, line break included: text/html; charset="ISO-8859-1" gives
// iso-8859-1. Without a charset the answer is utf-8.
std::string charset_of(const std::string& content_type) {
  std::string lower = content_type;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto at = lower.find("charset=");
  if (at == std::string::npos) return "utf-8";
  std::string value = lower.substr(at + 8);
  value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  auto end = value.find_first_of("; \t\r\n");
  return end == std::string::npos ? value : value.substr(0, end);
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(const std::string& in) {
  if (is_valid_utf8(in)) return in;
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    // The lead byte only suggests a length; the check below decides whether those bytes really
    // form a character.
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0xf0) len = 4;
    else if (c >= 0xe0) len = 3;
    else if (c >= 0xc0) len = 2;
    if (i + len <= in.size() && is_valid_utf8(std::string_view(in).substr(i, len))) {
      out.append(in, i, len);
      i += len;
    } else {
      // Moves on by one byte, so valid text right after a bad byte survives. A three-byte
      // character cut after E2 82 gives two replacement characters.
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

std::string decode_body(const std::string& body, const std::string& content_type) {
  const std::string charset = charset_of(content_type);
  if (charset == "utf-8" || charset == "utf8" || charset.empty()) return lossy_utf8(body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // A charset iconv does not know is read as UTF-8 instead of failing the request.
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(body);
  // Four output bytes per input byte plus 16: a 100-byte body gets 416. The buffer does not grow;
  // running out counts as a failed conversion.
  std::string out(body.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // One bad or incomplete sequence drops the whole conversion, and the original bytes are read as
  // UTF-8.
  if (r == static_cast<std::size_t>(-1)) return lossy_utf8(body);
  out.resize(out.size() - out_left);
  return lossy_utf8(out);
}

[[noreturn]] void request_failed(std::string_view reason) {
  throw CommandError::failed("HTTP request failed: " + std::string(reason));
}

}  // namespace

HttpResponse http_fetch(const HttpRequest& request) {
  // Runs once even when several threads arrive together; a failure is remembered, and later calls
  // fail too.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) request_failed("the HTTP client could not be initialised");

  for (const auto& [name, value] : request.headers)
    if (!valid_header(name, value)) request_failed("builder error: invalid HTTP header name or value");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) request_failed("the HTTP client could not be created");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends a header with an empty value; "Name:" alone would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) request_failed("out of memory");
    // Appending to a non-empty list returns the same head, so reset without release would free the
    // list just extended. If the append fails, the old list is still owned and gets freed.
    headers.release();
    headers.reset(grown);
  }

  Transfer transfer;
  // Starts empty so that the failure path can tell whether libcurl wrote a message; if not, the
  // general text for the code is used.
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Holds redirects to the same two schemes as the first URL.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals, which do not suit a pool thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.body) {
    // Setting post fields turns the request into a POST, so the verb is put back to GET when a GET
    // carries a body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }
  // A POST without a body still sets an empty one, or libcurl would try to read the data from its
  // read callback.
  if (request.body || request.post) {
    const std::string& body = request.body ? *request.body : std::string();
    // Must come before the copy: without a size libcurl measures the body with strlen and would
    // cut it at a zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  // An HTTP status such as 404 is not a failure here; it is returned with its body.
  if (code != CURLE_OK) {
    std::string reason = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    if (transfer.head_done) throw CommandError::failed("Failed to read HTTP response: " + reason);
    request_failed(reason);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return {static_cast<std::uint32_t>(status), decode_body(transfer.body, transfer.content_type)};
}

}  // namespace qx::commands
