#pragma once
// URLs as the pages and the network clients use them: parsing (with a base URL or without), the
// serialization, the component getters and setters that web pages know, and the parts themselves.
// The parser reads outside text (the clipboard): it works iteratively, reads nothing past its input,
// and refuses inputs and results of 4 GB or more.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url_error.h"
#include "net/url_host.h"

namespace qx::net {

class Url {
 public:
  // An absolute URL, or one relative to `base`. Throws UrlError.
  static Url parse(std::string_view input, const Url* base = nullptr);

  // The serialization; `href` with the fragment.
  std::string href() const;

  // The getters of the web's URL interface.
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // with the port
  std::string hostname() const;  // without it
  std::string port() const;
  std::string pathname() const;
  std::string search() const;  // "?" and the query, or empty for none and for an empty query
  std::string hash() const;

  // The setters of the web's URL interface: false when the value is refused, and the URL is unchanged.
  bool set_protocol(std::string_view value);
  bool set_username(std::string_view value);
  bool set_password(std::string_view value);
  bool set_host(std::string_view value);
  bool set_hostname(std::string_view value);
  bool set_port(std::string_view value);
  bool set_pathname(std::string_view value);
  bool set_search(std::string_view value);
  bool set_hash(std::string_view value);

  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  const std::optional<UrlHost>& host_part() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Replaces the host with one already parsed, or removes it (and with it the user name, password and
  // port). Throws SetHostOnCannotBeABaseUrl for a URL with an opaque path.
  void replace_host(std::optional<UrlHost> host);
  // Empties a path that is not opaque, whatever the host (the pathname setter keeps "/" without one).
  void clear_path() { path_.clear(); }
  // Sets the query text as it is (already encoded), or none.
  void set_query(std::optional<std::string> query) { query_ = std::move(query); }

  bool operator==(const Url&) const = default;

 private:
  friend class UrlParser;

  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
  bool cannot_have_credentials_or_port() const;
  void shorten_path();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<UrlHost> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;  // set for URLs such as "mailto:x"; then path_ is unused
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace qx::net
