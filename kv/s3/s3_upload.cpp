/*
 * Sends a file as the body of one blocking libcurl transfer and returns the status with the start
 * of the reply. A State on the stack links the callbacks: on_read draws the body from the
 * descriptor, on_write gathers the reply and on_progress watches the abort flag. They run inside
 * curl_easy_perform on the calling thread, so only the flag, which another thread may set, is
 * atomic.
 */
#include "kv/s3/s3_upload.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::kv::s3 {
namespace {

constexpr std::size_t kKeptReply = 1 << 20;

struct State {
  int fd;
  std::uint64_t left;
  std::string reply;
  std::string read_error;
  // Borrowed from the caller's shared_ptr, which outlives the transfer; on_progress reads it
  // without a null test, so a flag is required.
  const std::atomic<bool>* abort;
};

// Never sends more than the stated length, even if the file has grown. With 100000 bytes and a
// 65536-byte buffer, full reads take 65536, then 34464, and then 0 ends the body.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* p) {
  auto* s = static_cast<State*>(p);
  const std::size_t want = std::min<std::uint64_t>(size * count, s->left);
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(s->fd, buffer, want);
    if (n > 0) {
      s->left -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    // The file got shorter than its length when the request began: the body cannot be completed.
    s->read_error = n == 0 ? "the file ended before its length" : std::strerror(errno);
    return CURL_READFUNC_ABORT;
  }
}

// Bytes past the limit are dropped but still counted as taken, because libcurl fails the transfer
// on a smaller result. With 1048000 bytes kept, a piece of 1000 adds 576.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* p) {
  auto* s = static_cast<State*>(p);
  const std::size_t n = size * count;
  if (s->reply.size() < kKeptReply) s->reply.append(data, std::min(n, kKeptReply - s->reply.size()));
  return n;
}

int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<State*>(p)->abort->load() ? 1 : 0;
}

}  // namespace

UploadReply upload_file_blocking(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 FileBody file, const S3ClientConfig& config,
                                 std::shared_ptr<const std::atomic<bool>> abort) {
  // Declared first, so it closes the descriptor on the exception paths below too, after the curl
  // handle is gone.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{file.fd};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) throw std::bad_alloc();
  curl_slist* lines = nullptr;
  struct ListFree {
    curl_slist*& list;
    ~ListFree() { curl_slist_free_all(list); }
  } free_lines{lines};
  for (const auto& [name, value] : headers) {
    // libcurl takes "Name:" as an order to leave that header out; "Name;" is its form for a header
    // with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(lines, line.c_str());
    if (!grown) throw std::bad_alloc();
    lines = grown;
  }
  for (const char* line : {"Expect:", "Transfer-Encoding:"}) lines = curl_slist_append(lines, line);

  State state{file.fd, file.size, {}, {}, abort.get()};
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  // Without this libcurl would not call on_progress, and the abort flag would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 65536L);
  switch (config.tls_verify) {
    case net::TlsVerify::Full:
      break;
    case net::TlsVerify::HostOnly:
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      break;
    case net::TlsVerify::None:
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
      break;
  }
  curl_blob roots{};
  if (config.trusted_roots_pem) {
    roots = {const_cast<char*>(config.trusted_roots_pem->data()), config.trusted_roots_pem->size(),
             CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
  }

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    std::string cause;
    // Asked first, because a read aborted by on_read also ends in CURLE_ABORTED_BY_CALLBACK and
    // would pass for a cancelled upload.
    if (!state.read_error.empty()) {
      cause = "reading the file failed: " + state.read_error;
    } else if (result == CURLE_ABORTED_BY_CALLBACK) {
      cause = "the upload was cancelled";
    } else {
      cause = error_text[0] ? error_text : curl_easy_strerror(result);
    }
    throw S3Failure(std::nullopt, "upload failed: " + cause);
  }
  long status = 0;
  // An HTTP error such as 403 is still CURLE_OK, so it is returned with its body for the caller to
  // judge.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return {static_cast<std::uint16_t>(status), std::move(state.reply)};
}

}  // namespace qx::kv::s3
