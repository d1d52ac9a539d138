/*
 * Builds the KestruneErrors that need more than a fixed prefix, and decides which ones mean the
 * connection is gone. A system code is mapped to an IoKind once, when the error is made, and
 * connection_lost() later reads only that kind. KestruneClient uses the answer to choose whether
 * to keep an error for later requests, so a change to the mapping changes what those requests
 * throw.
 */
#include "kestrune/error.h"

#include <cerrno>

namespace qx::kestrune {

KestruneError KestruneError::io(IoKind kind, const std::string& text, std::error_code code) {
  KestruneError e(KestruneErrorKind::Io, "IO Error: " + text);
  e.io_kind_ = kind;
  e.code_ = code;
  return e;
}

KestruneError KestruneError::io(std::error_code code) {
  IoKind kind = IoKind::Other;
  // Numbers match errno names only in these two categories. Others count for themselves: asio's
  // end-of-file code is in one of its own, so it stays Other here, and UnexpectedEof has to come
  // through the overload that takes a kind.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    switch (code.value()) {
      case ECONNREFUSED:
        kind = IoKind::ConnectionRefused;
        break;
      case ECONNRESET:
        kind = IoKind::ConnectionReset;
        break;
      case EHOSTUNREACH:
        kind = IoKind::HostUnreachable;
        break;
      case ENETUNREACH:
        kind = IoKind::NetworkUnreachable;
        break;
      case ECONNABORTED:
        kind = IoKind::ConnectionAborted;
        break;
      case EPIPE:
        kind = IoKind::BrokenPipe;
        break;
      case ETIMEDOUT:
        kind = IoKind::TimedOut;
        break;
      default:
        break;
    }
  }
  return io(kind, code.message(), code);
}

KestruneError KestruneError::utf8(const std::string& description) {
  return {KestruneErrorKind::Utf8, "UTF-8 Error: " + description};
}

KestruneError KestruneError::value_count(std::uint64_t values, std::uint64_t columns) {
  return {KestruneErrorKind::ValueCount, "Invalid query values length: values " + std::to_string(values) +
                                             ", columns " + std::to_string(columns)};
}

// std::to_string takes the bytes as integers, so they print as digits, not characters.
KestruneError KestruneError::version(std::uint8_t major, std::uint8_t minor) {
  return {KestruneErrorKind::Version, "Unsupported Version: Version { major: " + std::to_string(major) +
                                          ", minor: " + std::to_string(minor) + " }"};
}

bool KestruneError::connection_lost() const noexcept {
  // io_kind_ carries meaning only for I/O errors; the other kinds leave it at its default.
  if (kind() != KestruneErrorKind::Io) return false;
  switch (io_kind_) {
    case IoKind::UnexpectedEof:
    case IoKind::ConnectionRefused:
    case IoKind::ConnectionReset:
    case IoKind::HostUnreachable:
    case IoKind::NetworkUnreachable:
    case IoKind::ConnectionAborted:
    case IoKind::BrokenPipe:
    case IoKind::TimedOut:
    case IoKind::OutOfStep:
      return true;
    // After TooLarge, for instance, exchange() stores nothing, but in_step_ stays false, so the
    // next request throws OutOfStep, which does count as lost.
    default:
      return false;
  }
}

}  // namespace qx::kestrune
