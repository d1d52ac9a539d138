// `encode_url` and `decode_url`: a connection URL from its parts and back, over net/'s URL parser.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/reply.h"
#include "json/record.h"
#include "net/url.h"
#include "net/url_encode.h"
#include "support/ascii.h"

namespace qx::commands {
namespace {

// One value per name; the pairs keep the order in which their names first came.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The parts as they travel in JSON, filled by json::read_value for encode and by decode for the
// reply. An absent host, password or port is distinct from an empty text or zero.
struct UrlOption {
  std::string scheme;
  std::optional<std::string> host;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::uint16_t> port;
  std::string path;
  QueryPairs query;
};

void read_query(json::Source& s, UrlOption& option) {
  // Checked before entering, so that a value of another shape is refused with the text "a map".
  if (s.peek() != json::Shape::Object) s.refuse("a map");
  s.enter_object();
  std::string_view key;
  for (bool first = true; s.next_key(first, key); first = false) {
    // The key is only a view, so it is copied before the source moves on to the value.
    std::string name(key);
    std::string value = s.take_string(json::kExpectString);
    option.query.emplace_back(std::move(name), std::move(value));
  }
  s.leave_object();
}

void write_query(json::Writer& w, const UrlOption& option) {
  w.begin_object();
  for (const auto& [name, value] : option.query) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
}

}  // namespace
}  // namespace qx::commands

// A specialisation must be declared in a namespace that encloses its template, so qx::commands is
// closed here and reopened below. It also has to come before encode_url and decode_url, which read
// and write a UrlOption through it.
template <>
struct qx::json::Describe<qx::commands::UrlOption> {
  using R = qx::commands::UrlOption;
  static const RecordDesc<R>& record() {
    // Built on the first call and shared afterwards. The query entry names its own reader and
    // writer, because the pairs are written as a JSON object rather than as a list.
    static const RecordDesc<R> d{
        "struct UrlOption",
        "struct UrlOption with 7 elements",
        {Fields<R>::required<&R::scheme>("scheme"),
         Fields<R>::optional<&R::host>("host"),
         Fields<R>::required<&R::username>("username"),
         Fields<R>::optional<&R::password>("password"),
         Fields<R>::optional<&R::port>("port"),
         Fields<R>::required<&R::path>("path"),
         {"query", Presence::Required, &qx::commands::read_query, &qx::commands::write_query}}};
    return d;
  }
};

namespace qx::commands {
namespace {

CommandError failure(std::string_view text) {
  return CommandError::failed(std::string(text));
}

// The scheme alone: letters, digits, "+", "-", "." after a first letter, lower-cased, optionally ended by
// ":" and nothing more; tabs and line breaks skipped. None for anything else.
std::optional<std::string> scheme_text(std::string_view text) {
  std::string scheme;
  bool ended = false;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (ended) return std::nullopt;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (c == ':') {
      // The ":" is not stored, so ":" alone leaves the scheme empty and is refused after the loop.
      ended = true;
    } else if (letter || (other && !scheme.empty())) {
      scheme += ascii_lower(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  if (scheme.empty()) return std::nullopt;
  return scheme;
}

// Four decimal parts of 0 to 255 without leading zeros.
bool is_dotted_decimal(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find('.', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    // At most three characters pass, so the value below cannot exceed 999 and the int cannot
    // overflow.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

// A host text that is an IP address as a whole, parsed; none for any other text.
std::optional<net::UrlHost> ip_host(std::string_view text) {
  if (is_dotted_decimal(text)) return net::UrlHost{net::HostKind::Ipv4, std::string(text)};
  // Without a colon the text cannot be an IPv6 address, so the parser is skipped. A parsed address
  // is written back in its serialised form, with the brackets a URL needs around it.
  if (text.find(':') != std::string_view::npos) {
    if (auto address = net::parse_ipv6(text)) {
      return net::UrlHost{net::HostKind::Ipv6, "[" + net::serialize_ipv6(*address) + "]"};
    }
  }
  return std::nullopt;
}

// Any other host text: a bracketed IPv6 address or an opaque host; a ":" ends it, the port comes apart.
net::UrlHost named_host(std::string_view text) {
  const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (!bracketed) {
    // "db.local:5432" is cut to "db.local". A colon in first place would leave no host, so it
    // throws; encode does not catch this UrlError, unlike the one from an IP host. A bracketed
    // text is not cut, since its colons belong to the address.
    const std::size_t colon = text.find(':');
    if (colon == 0) throw net::UrlError(net::UrlErrorKind::InvalidDomainCharacter);
    if (colon != std::string_view::npos) text = text.substr(0, colon);
  }
  return net::parse_host(text, true);
}

// Starts from a fixed URL and replaces its parts one by one, so whatever is not replaced would
// remain in the result. Each setter that answers false becomes a CommandError naming the part.
std::string encode(const UrlOption& option) {
  // The starting scheme is a non-special one, because the URL standard does not let a protocol
  // setter switch between special and non-special schemes. Special schemes such as "https" are
  // refused below for the same reason.
  net::Url url = net::Url::parse("protoctl://localhost/");
  const auto scheme = scheme_text(option.scheme);
  if (!scheme || net::is_special_scheme(*scheme) || !url.set_protocol(*scheme))
    throw failure("Invalid URL Scheme");

  if (option.host) {
    if (auto ip = ip_host(*option.host)) {
      try {
        url.replace_host(std::move(*ip));
      } catch (const net::UrlError&) {
        throw failure("Invalid IP Host");
      }
    } else {
      url.replace_host(named_host(*option.host));
    }
    // These three come after the host, as a URL can carry credentials and a port only when it has
    // one. Without a host they are not applied at all.
    if (!url.set_username(option.username)) throw failure("Invalid URL Username");
    if (!url.set_password(option.password.value_or(""))) throw failure("Invalid URL Password");
    // An absent port is passed as an empty text, which stands for no port.
    if (!url.set_port(option.port ? std::to_string(*option.port) : std::string()))
      throw failure("Invalid URL Port");
  } else {
    try {
      url.replace_host(std::nullopt);
    } catch (const net::UrlError&) {
      throw failure("Cannot set host to empty");
    }
  }

  // The starting URL already has the path "/", which would stay if an empty path were simply
  // skipped.
  if (option.path.empty()) {
    url.clear_path();
  } else {
    url.set_pathname(option.path);
  }
  // With no pairs the query is left unset, so the URL gets no query part.
  if (!option.query.empty()) {
    std::string query;
    for (const auto& [name, value] : option.query) net::append_form_pair(query, name, value);
    url.set_query(std::move(query));
  }
  return url.href();
}

UrlOption decode(std::string_view text) {
  const net::Url url = net::Url::parse(text);
  UrlOption option;
  option.scheme = url.scheme();
  if (url.host_part()) option.host = url.host_part()->text;
  option.username = url.username();
  // A URL's empty password and a missing one look the same here, and both are reported as absent.
  if (!url.password().empty()) option.password = url.password();
  option.port = url.port_number();
  option.path = url.pathname();
  if (url.query()) {
    for (auto& [name, value] : net::parse_form(*url.query())) {
      // A repeated name keeps its first place but takes the last value: "a=1&b=2&a=3" gives a=3,
      // then b=2.
      auto same = std::find_if(option.query.begin(), option.query.end(),
                               [&](const auto& p) { return p.first == name; });
      if (same != option.query.end()) {
        same->second = std::move(value);
      } else {
        option.query.emplace_back(std::move(name), std::move(value));
      }
    }
  }
  return option;
}

}  // namespace

Reply encode_url(Context&, const Call& call) {
  const auto option =
      Args(call).from_source("option", [](json::Source& s) { return json::read_value<UrlOption>(s); });
  return json_text(encode(option));
}

Reply decode_url(Context&, const Call& call) {
  const UrlOption option = decode(Args(call).borrowed_text("url"));
  std::string out;
  json::Writer writer(out);
  json::write_value(writer, option);
  // The writer has already produced JSON, so it goes out as it is; encode_url instead hands plain
  // text to json_text.
  return json_raw(std::move(out));
}

}  // namespace qx::commands
