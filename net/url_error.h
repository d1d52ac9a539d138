#pragma once

#include <string_view>

#include "support/error.h"

namespace qx::net {

// Why a URL or one of its parts was refused; each kind has one fixed text.
enum class UrlErrorKind {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

std::string_view url_error_text(UrlErrorKind kind);

class UrlError : public KindedError<UrlErrorKind> {
 public:
  explicit UrlError(UrlErrorKind kind) : KindedError(kind, std::string(url_error_text(kind))) {}
};

}  // namespace qx::net
