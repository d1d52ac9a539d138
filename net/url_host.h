#pragma once
// Hosts of URLs: domains (to ASCII through UTS 46), IPv4 addresses in every number form, IPv6 addresses,
// opaque hosts of non-special schemes, and the empty host.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/url_error.h"

namespace qx::net {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

struct UrlHost {
  HostKind kind = HostKind::Empty;
  std::string text;  // serialized: dotted decimal for IPv4, compressed form in brackets for IPv6
  bool operator==(const UrlHost&) const = default;
};

// The host parser: `opaque` for the hosts of non-special schemes. Throws UrlError.
UrlHost parse_host(std::string_view input, bool opaque);

using Ipv6Address = std::array<std::uint16_t, 8>;
// The text between the brackets; nullopt when it is not an IPv6 address.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Lower-case hex, the first longest run of two or more zero pieces written as "::"; no brackets.
std::string serialize_ipv6(const Ipv6Address& address);

// Whether the last label of a domain is a number, which makes the whole domain an IPv4 address.
bool ends_in_number(std::string_view domain);

}  // namespace qx::net
