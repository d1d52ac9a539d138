/*
 * Implements the key-value store interface over the Workers KV REST API. Each operation fetches
 * the shared client from api(), builds a checked URL under the namespace, sends one request (the
 * namespace listing sends one per page) and turns the decoded reply into the store's own types.
 * The client is made on first use and kept under a mutex, so opening a store does no network work.
 * Writes pass their value through text_or_base64, because a JSON string cannot carry arbitrary
 * bytes.
 */
#include "kv/cloudflare_kv/cloudflare_kv_store.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "cloudflare/api.h"
#include "json/writer.h"
#include "kv/command_run.h"
#include "kv/json_forms.h"
#include "kv/s3/store_executors.h"
#include "net/url_encode.h"
#include "support/base64.h"
#include "support/runtime.h"
#include "support/utf8.h"

namespace qx::kv {
namespace {

using cloudflare::CloudflareKvApi;

// Used both as the page size asked for and as the mark of a full page, so the two cannot drift
// apart.
constexpr std::uint64_t kNamespacesPerPage = 100;
// An account's namespaces fill far fewer pages; a service that never stops paging is cut off here.
constexpr std::uint64_t kNamespacePageLimit = 1000;
// The error code of a request for a key the namespace does not hold.
constexpr std::int32_t kKeyNotFound = 10009;

// The API takes keys as text, so a byte key is refused here. The result refers into the given key,
// which must outlive it.
const std::string& text_key(const Key& key) {
  if (key.is_bytes()) throw KvError::data_type_mismatch("String", "Bytes");
  return key.str();
}

// Reads in binary mode so that the bytes arrive unchanged. It blocks, so set runs it on the
// blocking pool.
std::string read_whole_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw KvError::io(std::strerror(errno));
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw KvError::io(std::strerror(errno));
  return std::move(content).str();
}

// The methods are coroutines that use this object after they suspend, so the store must stay alive
// until the awaitable has finished.
class CloudflareKvStore final : public KvDatabase {
 public:
  // Requests take their origin, account and token from api; config serves only the default
  // namespace's title and the debug text.
  CloudflareKvStore(settings::CloudflareKvConfig config, cloudflare::ApiSettings api)
      : config_(std::move(config)), api_settings_(std::move(api)) {}

  // Of api_settings_ only the origin is printed, which keeps the token held there out of the text.
  std::string debug() const override {
    return "CloudflareKv { client: HttpClient { origin: \"" + api_settings_.origin +
           "\" }, config: " + settings::debug_string(config_) + " }";
  }

  asio::awaitable<std::vector<NameSpace>> namespaces() const override {
    auto a = co_await api();
    std::vector<NameSpace> out;
    for (std::uint64_t page = 1;; ++page) {
      // Checked before the request: after 1000 full pages, page 1001 is never asked for and the
      // listing fails instead of returning a part.
      if (page > kNamespacePageLimit) {
        throw KvError::custom("The namespace listing did not end after " +
                              std::to_string(kNamespacePageLimit) + " pages");
      }
      const std::string url = CloudflareKvApi::checked_url(
          a->account_base() + "/storage/kv/namespaces?order=title&page=" + std::to_string(page) +
          "&per_page=" + std::to_string(kNamespacesPerPage));
      auto pending_25 = a->send("GET", url, std::nullopt);
      auto response = co_await std::move(pending_25);
      auto reply = co_await CloudflareKvApi::read_reply<cloudflare::NamespacesResponse>(response);
      const std::size_t n = reply.result.size();
      for (auto& ns : reply.result) out.push_back({std::move(ns.id), std::move(ns.title)});
      // A page that is not full is the last. 250 namespaces take pages of 100, 100 and 50; exactly
      // 100 take a second, empty page to find the end.
      if (n < kNamespacesPerPage) break;
    }
    if (out.empty()) throw KvError::custom("No namespaces found in Cloudflare KV");
    // A namespace without a title never matches, not even an empty default name; a title that is
    // itself empty does match one.
    put_default_first(out,
                      [&](const NameSpace& n) { return n.title && *n.title == config_.default_namespace; });
    co_return out;
  }

  asio::awaitable<KeysPage> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                 std::optional<std::string> search) const override {
    // Comes first, so that a cursor that is not text fails before any request is made.
    const std::optional<std::string> token = text_cursor(std::move(cursor));
    auto a = co_await api();
    std::string query = "limit=" + std::to_string(limit);
    // Form encoding keeps the cursor whole: "cur 1+" is sent as "cur+1%2B". An empty search is
    // still sent, as "prefix=".
    if (token) net::append_form_pair(query, "cursor", *token);
    if (search) net::append_form_pair(query, "prefix", *search);
    const std::string url = CloudflareKvApi::checked_url(namespace_base(*a, ns) + "/keys?" + query);
    auto pending_26 = a->send("GET", url, std::nullopt);
    auto response = co_await std::move(pending_26);
    auto reply = co_await CloudflareKvApi::read_reply<cloudflare::KeysResponse>(response);
    KeysPage page;
    for (auto& item : reply.result) page.keys.push_back(Key::text(std::move(item.name)));
    // An empty cursor means the last page and leaves page.cursor unset, so a caller can page on
    // for as long as it is set.
    if (!reply.result_info.cursor.empty()) page.cursor = Cursor{std::move(reply.result_info.cursor)};
    co_return page;
  }

  asio::awaitable<KvOutput> get(std::string ns, Key key) const override {
    // k refers into key, a by-value parameter that lives in the coroutine frame, so it stays valid
    // across the co_awaits below.
    const std::string& k = text_key(key);
    auto a = co_await api();
    const std::string url = CloudflareKvApi::checked_url(namespace_base(*a, ns) + "/bulk/get");
    std::string body;
    // The writer appends to body as it goes, so body may be moved into the request only after
    // end_object.
    json::Writer w(body);
    w.begin_object();
    w.key("keys");
    w.begin_array();
    w.string(k);
    w.end_array();
    w.key("withMetadata");
    w.boolean(true);
    w.end_object();
    auto pending_27 = a->send("POST", url, std::move(body));
    auto response = co_await std::move(pending_27);
    auto reply = co_await CloudflareKvApi::read_reply<cloudflare::GetResponse>(response);
    auto& entries = reply.result.values.entries;
    const auto it = entries.find(k);
    // Two kinds of absence: a reply that does not mention the key is a faulty answer, while a null
    // entry is the service saying that the key does not exist.
    if (it == entries.end()) throw KvError::custom("Key not found in response");
    if (!it->second) throw KvError::key_not_exist();
    KvOutput out;
    out.value = GenericValue{std::move(it->second->value)};
    out.cloudflare = CloudflareData{it->second->expiration, std::move(it->second->metadata)};
    co_return out;
  }

  // The key's metadata: a reply for any key that exists, with or without metadata; a missing key is refused
  // with its own error code, any other refusal fails the check.
  asio::awaitable<bool> exists(std::string ns, Key key) const override {
    const std::string& k = text_key(key);
    auto a = co_await api();
    const std::string url =
        CloudflareKvApi::checked_url(namespace_base(*a, ns) + "/metadata/" + cloudflare::id_segment(k));
    auto asking = a->send("GET", url, std::nullopt);
    auto response = co_await std::move(asking);
    if (!response.success()) {
      // Read once and used twice: for the search of the error codes and, if the key is not simply
      // missing, for refuse.
      const std::string body = co_await response.error_text();
      // The status alone does not settle it: a missing namespace is a 404 as well, with another
      // code, and must not pass for a missing key.
      if (response.status() == 404) {
        try {
          for (const auto& e : qx::cloudflare::read_errors(body)) {
            if (e.code == kKeyNotFound) co_return false;
          }
        } catch (const json::Error&) {
          // Refused below, as any reply that is not an error envelope.
        }
      }
      CloudflareKvApi::refuse(body, response);
    }
    try {
      // The content does not matter, but it is read to its end so that a transfer that breaks off
      // fails the check.
      co_await response.bytes();
    } catch (const net::HttpError& e) {
      throw KvError::http(net::http_failure_summary(e));
    }
    co_return true;
  }

  asio::awaitable<void> set(std::string ns, Key key, KvInput input) const override {
    auto a = co_await api();
    const std::string url = CloudflareKvApi::checked_url(namespace_base(*a, ns) + "/bulk");
    TextOrBase64 value;
    if (input.value.value.index() == InputValue::Path) {
      // The file is read on the blocking pool, so a slow disk does not hold up the io context's
      // other work.
      const auto pool = (co_await current_store_executors()).blocking;
      // Captures a copy of the path, so the closure does not depend on input while it runs on
      // another thread.
      auto read = [path = std::get<InputValue::Path>(input.value.value)] { return read_whole_file(path); };
      auto pending_28 = run_blocking(pool, std::move(read));
      value = text_or_base64(co_await std::move(pending_28));
    } else {
      auto& generic = std::get<InputValue::Generic>(input.value.value);
      switch (generic.value.index()) {
        case GenericValue::String:
          // A string is sent as it is, without the UTF-8 test that bytes and file contents go
          // through.
          value.text = std::move(std::get<GenericValue::String>(generic.value));
          break;
        case GenericValue::Bytes: {
          const auto& bytes = std::get<GenericValue::Bytes>(generic.value);
          value = text_or_base64(std::string(bytes.begin(), bytes.end()));
          break;
        }
        default:
          throw KvError::data_type_mismatch("String|Bytes", "Redis Value");
      }
    }
    // The key is checked after the value, so a missing file is reported even when the key is bytes
    // too.
    const std::string& k = text_key(key);
    std::string body;
    json::Writer w(body);
    // The bulk endpoint takes an array of entries; this one holds a single entry.
    w.begin_array();
    w.begin_object();
    w.key("key");
    w.string(k);
    w.key("value");
    w.string(value.text);
    w.key("base64");
    w.boolean(value.base64);
    w.key("expiration");
    // Without Cloudflare data, expiration and metadata are written as null, not left out.
    json::write_value(w, input.cloudflare ? input.cloudflare->expiration : std::nullopt);
    w.key("metadata");
    json::write_value(w, input.cloudflare ? input.cloudflare->metadata : std::nullopt);
    w.end_object();
    w.end_array();
    auto pending_29 = a->send("PUT", url, std::move(body));
    auto response = co_await std::move(pending_29);
    // The record is dropped, but the decoding still counts: a refusal or a success with an empty
    // body throws.
    co_await CloudflareKvApi::read_reply<cloudflare::DeleteResult>(response);
  }

  asio::awaitable<void> remove(std::string ns, Key key) const override {
    auto a = co_await api();
    const std::string url = CloudflareKvApi::checked_url(namespace_base(*a, ns) + "/bulk/delete");
    const std::string& k = text_key(key);
    std::string body;
    json::Writer w(body);
    w.begin_array();
    w.string(k);
    w.end_array();
    auto pending_30 = a->send("POST", url, std::move(body));
    auto response = co_await std::move(pending_30);
    co_await CloudflareKvApi::read_reply<cloudflare::DeleteResult>(response);
  }

  asio::awaitable<RunCommandResult> run_command(std::string ns, std::string command,
                                                bool readonly) const override {
    // The callback wraps a value typed on the command line without Cloudflare data, so a "set"
    // writes null expiration and metadata.
    return run_kv_command_line(*this, std::move(ns), std::move(command), readonly, [](InputValue value) {
      KvInput input;
      input.value = std::move(value);
      return input;
    });
  }

 private:
  static std::string namespace_base(const CloudflareKvApi& a, const std::string& ns) {
    return a.account_base() + "/storage/kv/namespaces/" + cloudflare::id_segment(ns);
  }

  // The client, made with the first call's io context.
  asio::awaitable<std::shared_ptr<const CloudflareKvApi>> api() const {
    // Awaited before the lock is taken, so the coroutine never suspends while it holds the mutex.
    const StoreExecutors executors = co_await current_store_executors();
    std::lock_guard lock(mutex_);
    // Later calls get this same client, even if they run on another io context than the first.
    // Each caller holds its own shared_ptr to it.
    if (!api_) api_ = std::make_shared<const CloudflareKvApi>(executors.io, api_settings_);
    co_return api_;
  }

  settings::CloudflareKvConfig config_;
  cloudflare::ApiSettings api_settings_;
  // Guards api_. Both are mutable because the const operations create the client on demand.
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const CloudflareKvApi> api_;
};

}  // namespace

TextOrBase64 text_or_base64(std::string bytes) {
  // Empty input counts as text and gives "". The bytes c3 a4 stay text; ff 00 01 are not UTF-8 and
  // become "/wAB" with base64 set.
  if (is_valid_utf8(bytes)) return {std::move(bytes), false};
  return {base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), true};
}

KvDatabasePtr open_cloudflare_kv_store(const settings::CloudflareKvConfig& config,
                                       cloudflare::ApiSettings api) {
  return std::make_shared<const CloudflareKvStore>(config, std::move(api));
}

KvDatabasePtr open_cloudflare_kv_store(const settings::CloudflareKvConfig& config) {
  // The empty last member means that no extra trusted roots are given.
  return open_cloudflare_kv_store(
      config, cloudflare::ApiSettings{qx::cloudflare::api_origin(), config.account_id, config.api_token, {}});
}

}  // namespace qx::kv
