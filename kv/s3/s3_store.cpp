/*
 * Serves the key-value interface from an S3 service, with buckets as namespaces and objects as
 * keys. The operations are coroutines that share one client, made under a mutex at its first use,
 * and hand its failures on as KvError. Reads start with get_object, whose reply still has its body
 * to come: get and get_content gather that body in memory up to a limit, while download_content
 * passes it piece by piece to a file. Opening and writing files runs on the blocking executor, so
 * the coroutines do not wait for the disk themselves.
 */
#include "kv/s3/s3_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "kv/command_run.h"
#include "kv/s3/media_types.h"
#include "kv/s3/s3_object_info.h"
#include "kv/s3/store_executors.h"
#include "net/http_summary.h"
#include "settings/defaults.h"
#include "support/replacing_file.h"
#include "support/runtime.h"
#include "support/utf8.h"

namespace qx::kv {
namespace {

// `get` reads the content of objects stated to be shorter than this, and only announces larger ones.
constexpr std::int64_t kGetContentBelow = 524288;
// `get_content` holds a whole object in memory; larger ones are refused.
constexpr std::uint64_t kContentLimit = 64ull << 20;

// A failure with status 404 reads "Status: 404, Source: ..."; one that has no status, such as a
// file upload that broke off, reads "Status: None, Source: ...".
KvError request_error(const s3::S3Failure& e) {
  return KvError::custom("Status: " + (e.status() ? std::to_string(*e.status()) : std::string("None")) +
                         ", Source: " + e.what());
}

// Refuses a key given as bytes, even if those bytes would read as text. The result refers into
// `key`, which has to outlive it.
const std::string& text_key(const Key& key) {
  if (key.is_bytes()) throw KvError::data_type_mismatch("String", "Bytes");
  return key.str();
}

// The content alone decides, not the type stated for the object: valid UTF-8 becomes a String, and
// a single 0xFF byte, which UTF-8 never uses, turns the whole body into Bytes.
GenericValue text_or_bytes(std::string body) {
  if (is_valid_utf8(body)) return GenericValue{std::move(body)};
  return GenericValue{Bytes(body.begin(), body.end())};
}

std::string system_text(int error) {
  return std::strerror(error);
}

// A descriptor closed when the last holder lets go (on whichever thread that is).
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor closes nothing and the caller has to close the descriptor.
  int release() { return std::exchange(fd, -1); }
};

class S3Store final : public KvDatabase {
 public:
  S3Store(s3::S3ClientConfig config, bool list_all_buckets, std::string default_bucket)
      : config_(std::move(config)),
        list_all_buckets_(list_all_buckets),
        default_bucket_(std::move(default_bucket)) {}

  std::string debug() const override {
    return "S3 { client: " + client_debug() +
           ", list_all_buckets: " + (list_all_buckets_ ? "true" : "false") + ", default_bucket: \"" +
           default_bucket_ + "\" }";
  }

  // Joins the pages of the bucket listing into one list, asking again as long as a page brings a
  // token. The default bucket stands alone when listing is turned off, which sends no request, or
  // finds nothing.
  asio::awaitable<std::vector<NameSpace>> namespaces() const override {
    std::vector<NameSpace> out;
    if (!list_all_buckets_) co_return std::vector<NameSpace>{NameSpace{default_bucket_, std::nullopt}};
    auto c = co_await client();
    std::optional<std::string> token;
    do {
      s3::BucketsPage page;
      try {
        auto pending_8 = c->list_buckets(token);
        page = co_await std::move(pending_8);
      } catch (const s3::S3Failure& e) {
        throw request_error(e);
      }
      for (auto& name : page.names) {
        if (!name) throw KvError::custom("Bucket name should not be empty");
        out.push_back({std::move(*name), std::nullopt});
      }
      token = std::move(page.continuation_token);
    } while (token);
    if (out.empty()) co_return std::vector<NameSpace>{NameSpace{default_bucket_, std::nullopt}};
    put_default_first(out, [&](const NameSpace& n) { return n.id == default_bucket_; });
    co_return out;
  }

  // Fetches a single page. The cursor is the service's continuation token passed through as text,
  // and a result without one means the reply named no further page.
  asio::awaitable<KeysPage> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                 std::optional<std::string> search) const override {
    std::optional<std::string> token = text_cursor(std::move(cursor));
    auto c = co_await client();
    // The request takes a signed 32-bit count, so a larger limit is lowered instead of wrapping:
    // 5000000000 becomes 2147483647.
    const auto max_keys =
        static_cast<std::int32_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int32_t>::max()));
    s3::ObjectsPage page;
    try {
      auto pending_9 = c->list_objects_v2(std::move(ns), std::move(search), max_keys, std::move(token));
      page = co_await std::move(pending_9);
    } catch (const s3::S3Failure& e) {
      throw request_error(e);
    }
    KeysPage out;
    for (auto& key : page.keys) {
      if (!key) throw KvError::custom("Key should not be empty");
      out.keys.push_back(Key::text(std::move(*key)));
    }
    if (page.next_continuation_token) out.cursor = Cursor{std::move(*page.next_continuation_token)};
    co_return out;
  }

  asio::awaitable<KvOutput> get(std::string ns, Key key) const override {
    // Refers into the `key` parameter, which lives in the coroutine's frame, so it stays valid
    // across the awaits below.
    const std::string& k = text_key(key);
    auto pending_10 = get_object(std::move(ns), k);
    auto response = co_await std::move(pending_10);
    KvOutput out;
    out.s3 = s3::object_data(response.headers());
    // An object of 524287 bytes is read and one of 524288 is not. A reply that states no length is
    // not read either, and `value` is then left unset here.
    if (out.s3->content_length && *out.s3->content_length < kGetContentBelow) {
      out.value = text_or_bytes(co_await read_body(response, kContentLimit));
    }
    co_return out;
  }

  asio::awaitable<bool> exists(std::string ns, Key key) const override {
    const std::string& k = text_key(key);
    auto c = co_await client();
    try {
      auto asking = c->object_exists(std::move(ns), k);
      co_return co_await std::move(asking);
    } catch (const s3::S3Failure& e) {
      throw request_error(e);
    }
  }

  // Unlike get, this does not consult the stated length; the limit applies to the bytes as they
  // arrive.
  asio::awaitable<GenericValue> get_content(std::string ns, Key key) const override {
    const std::string& k = text_key(key);
    auto pending_11 = get_object(std::move(ns), k);
    auto response = co_await std::move(pending_11);
    co_return text_or_bytes(co_await read_body(response, kContentLimit));
  }

  asio::awaitable<void> download_content(std::string ns, Key key, std::string path) const override {
    const std::string& k = text_key(key);
    const auto pool = (co_await current_store_executors()).blocking;
    // Written beside the target, which the body replaces only once the whole of it has arrived: a cut or
    // failed transfer leaves an existing file as it was. Opened before the request, so a place that cannot
    // hold the file (a folder, a missing one) fails before a byte is fetched.
    auto open = [path = std::move(path)]() -> std::shared_ptr<ReplacingFile> {
      try {
        return std::make_shared<ReplacingFile>(path);
      } catch (const std::system_error& e) {
        throw KvError::io(e.what());
      }
    };
    auto pending_13 = run_blocking(pool, std::move(open));
    std::shared_ptr<ReplacingFile> file = co_await std::move(pending_13);
    auto pending_12 = get_object(std::move(ns), k);
    auto response = co_await std::move(pending_12);
    try {
      for (;;) {
        std::optional<std::string> piece;
        try {
          piece = co_await response.chunk();
        } catch (const net::HttpError& e) {
          throw KvError::io(net::http_failure_summary(e));
        }
        if (!piece) break;
        // The job owns its piece and shares the file. It is awaited before the next piece is asked
        // for, which keeps the pieces in order and only one in memory, so kContentLimit plays no
        // part here.
        auto write = [file, piece = std::move(*piece)] {
          try {
            file->write(piece);
          } catch (const std::system_error& e) {
            throw KvError::io(e.what());
          }
        };
        auto pending_14 = run_blocking(pool, std::move(write));
        co_await std::move(pending_14);
      }
    } catch (...) {
      // Gone before the caller hears of the failure: a finished write job may still hold the file.
      file->discard();
      throw;
    }
    // Reached only when the reply has ended without an error. An object without content comes here
    // too, after no writes at all, and still replaces the target.
    auto commit = [file] {
      try {
        file->commit();
      } catch (const std::system_error& e) {
        throw KvError::io(e.what());
      }
    };
    auto pending_15 = run_blocking(pool, std::move(commit));
    co_await std::move(pending_15);
  }

  // Builds the request in full before sending it: body, type and metadata, then key and bucket. An
  // opened file belongs to `file` until the client is at hand, so a failure on the way, such as a
  // key given as bytes, closes it; meanwhile the request's descriptor is -1.
  asio::awaitable<void> set(std::string ns, Key key, KvInput input) const override {
    s3::PutObjectRequest request;
    std::shared_ptr<OwnedFd> file;
    if (input.value.value.index() == InputValue::Path) {
      const auto pool = (co_await current_store_executors()).blocking;
      auto open = [path = std::get<InputValue::Path>(
                       input.value.value)]() -> std::pair<std::shared_ptr<OwnedFd>, std::uint64_t> {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw KvError::custom("Read file failed: " + system_text(errno));
        // Owned before the checks below, so that their exceptions close the descriptor.
        auto owned = std::make_shared<OwnedFd>(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw KvError::custom("Read file failed: " + system_text(errno));
        // A folder can be opened for reading and a pipe has no length to state, so both are turned
        // away: the upload relies on st_size.
        if (!S_ISREG(st.st_mode)) throw KvError::custom("Read file failed: not a regular file");
        return {owned, static_cast<std::uint64_t>(st.st_size)};
      };
      auto pending_16 = run_blocking(pool, std::move(open));
      auto [owned, size] = co_await std::move(pending_16);
      file = owned;
      request.body = s3::FileBody{-1, size};
    } else {
      auto& generic = std::get<InputValue::Generic>(input.value.value);
      switch (generic.value.index()) {
        case GenericValue::String:
          request.body = std::move(std::get<GenericValue::String>(generic.value));
          break;
        case GenericValue::Bytes: {
          const auto& bytes = std::get<GenericValue::Bytes>(generic.value);
          request.body = std::string(bytes.begin(), bytes.end());
          break;
        }
        default:
          throw KvError::data_type_mismatch("Bytes|String", "Redis Value");
      }
    }
    // Information that comes with the input is used as it is, without a look at the file name.
    // Text or bytes without information leave the type unset.
    if (input.s3) {
      request.content_type = input.s3->content_type;
      request.metadata = input.s3->metadata;
    } else if (input.value.value.index() == InputValue::Path) {
      // A file uploaded without information is typed by its name, as the command line's "set key from" does.
      request.content_type = s3_content_type(input.value);
    }
    request.key = text_key(key);
    request.bucket = std::move(ns);
    auto c = co_await client();
    // From here the request carries the descriptor and `file` no longer closes it;
    // upload_file_blocking closes the one it is given.
    if (file) std::get<s3::FileBody>(request.body).fd = file->release();
    try {
      auto pending_17 = c->put_object(std::move(request));
      co_await std::move(pending_17);
    } catch (const s3::S3Failure& e) {
      throw request_error(e);
    }
  }

  asio::awaitable<void> remove(std::string ns, Key key) const override {
    const std::string& k = text_key(key);
    auto c = co_await client();
    try {
      auto pending_18 = c->delete_object(std::move(ns), k);
      co_await std::move(pending_18);
    } catch (const s3::S3Failure& e) {
      throw request_error(e);
    }
  }

  asio::awaitable<RunCommandResult> run_command(std::string ns, std::string command,
                                                bool readonly) const override {
    return run_kv_command_line(*this, std::move(ns), std::move(command), readonly, [](InputValue value) {
      KvInput input;
      // The type is worked out before the next statement moves `value` away. With the information
      // filled in, set derives no type of its own.
      input.s3 = S3Data{std::nullopt, s3_content_type(value), {}, {}};
      input.value = std::move(value);
      return input;
    });
  }

 private:
  // Shows the endpoint and region only; config_ also holds the access and secret keys, which must
  // stay out of this text.
  std::string client_debug() const {
    return "S3Client { endpoint: \"" + config_.endpoint + "\", region: \"" + config_.region + "\" }";
  }

  // The client, made with the first call's io context.
  asio::awaitable<std::shared_ptr<const s3::S3Client>> client() const {
    const StoreExecutors executors = co_await current_store_executors();
    // Locked only after the co_await: a std::mutex must be unlocked by the thread that locked it,
    // and a coroutine may resume on another. Calls that arrive together wait here, so one of them
    // builds the client and the others share it.
    std::lock_guard lock(mutex_);
    if (!client_) client_ = std::make_shared<const s3::S3Client>(executors.io, executors.blocking, config_);
    co_return client_;
  }

  asio::awaitable<net::HttpResponse> get_object(std::string bucket, std::string key) const {
    auto c = co_await client();
    try {
      auto pending_23 = c->get_object(std::move(bucket), std::move(key));
      co_return co_await std::move(pending_23);
    } catch (const s3::S3Failure& e) {
      throw request_error(e);
    }
  }

  static asio::awaitable<std::string> read_body(net::HttpResponse& response, std::uint64_t limit) {
    std::string body;
    try {
      while (auto piece = co_await response.chunk()) {
        // Checked before the piece is added, so `body` never outgrows the limit: with 64 MiB,
        // 67108864 bytes pass and one more is refused. The shift by 20 gives the message its 64.
        if (body.size() + piece->size() > limit) {
          throw KvError::custom("Failed to get content: the object is larger than " +
                                std::to_string(limit >> 20) + " MiB");
        }
        body += *piece;
      }
    } catch (const net::HttpError& e) {
      throw KvError::custom("Failed to get content: " + net::http_failure_summary(e));
    }
    co_return body;
  }

  s3::S3ClientConfig config_;
  bool list_all_buckets_;
  std::string default_bucket_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const s3::S3Client> client_;
};

}  // namespace

// Whatever is neither a file nor a text, Bytes included, falls through to the general binary type.
std::string s3_content_type(const InputValue& value) {
  if (value.value.index() == InputValue::Path)
    return s3::media_type_of_path(std::get<InputValue::Path>(value.value));
  const auto& generic = std::get<InputValue::Generic>(value.value);
  if (generic.value.index() == GenericValue::String) return "text/plain";
  return "application/octet-stream";
}

// The other overload ends here too, so both apply the same checks. An empty endpoint is an error,
// while an empty region is replaced by the default in this function's own copy.
KvDatabasePtr open_s3_store(s3::S3ClientConfig client, bool list_all_buckets, std::string default_bucket) {
  if (client.endpoint.empty()) throw KvError::custom("S3 endpoint URL cannot be empty");
  if (client.region.empty()) client.region = std::string(settings::kDefaultS3Region);
  return std::make_shared<const S3Store>(std::move(client), list_all_buckets, std::move(default_bucket));
}

KvDatabasePtr open_s3_store(const settings::S3Config& config) {
  // Filled by position, so the order has to follow S3ClientConfig's members: access key, secret
  // key, region, endpoint.
  s3::S3ClientConfig client{config.access_key, config.secret_key, config.region, config.endpoint};
  return open_s3_store(std::move(client), config.list_all_buckets, config.default_bucket);
}

}  // namespace qx::kv
