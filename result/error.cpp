/*
 * Builds the error values shown to the user and turns whatever exception is in flight into one of
 * them. Message text is cut to a bounded length on construction, and some kinds replace it with a
 * fixed sentence. The two functions that rethrow the current exception let a TrustQuestion pass
 * through unchanged, so it is never flattened into an error message.
 */
#include "result/error.h"

#include <array>

#include "support/trust.h"

namespace qx::result {
namespace {

#define QX_ERROR_KIND_NAME(kind) #kind,
// Indexed by the enumerator's numeric value, so the list has to stand in enum order.
constexpr std::array<std::string_view, kDatabaseErrorKindCount> kKindNames = {
    QX_DATABASE_ERROR_KINDS(QX_ERROR_KIND_NAME)};
#undef QX_ERROR_KIND_NAME

// A server's words can be as long as it likes (a message of megabytes in an error reply); the user sees the
// first few KiB of them, cut on a character boundary.
constexpr std::size_t kMaxErrorText = 4096;

// At most 4096 bytes are kept, plus the dots. The loop looks at the first byte to be dropped and
// steps back while it is a UTF-8 continuation byte. A three-byte character starting at 4095 is
// thus left out whole, giving 4095 + 3 bytes.
std::string bounded(std::string text) {
  if (text.size() <= kMaxErrorText) return text;
  std::size_t cut = kMaxErrorText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

std::string display_of(DatabaseErrorKind kind, const std::string& inner) {
  switch (kind) {
    case DatabaseErrorKind::Io:
      return "IO error: " + inner;
    case DatabaseErrorKind::BlockingTask:
      return "Run blocking task error: " + inner;
    case DatabaseErrorKind::InvalidDatabaseType:
      return "Invalid database type, NOTE: this error should not occur";
    case DatabaseErrorKind::ReadOnly:
      return "Error: The current connection is 'Read-only' mode";
    default:
      return inner;
  }
}

std::string command_display(DatabaseCommandErrorKind kind, std::string text) {
  switch (kind) {
    case DatabaseCommandErrorKind::NotConnected:
      return "Database not connected";
    case DatabaseCommandErrorKind::Cancelled:
      return "Database connection has been cancelled";
    default:
      return text;
  }
}

}  // namespace

std::string_view database_error_kind_name(DatabaseErrorKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// The text is bounded before the display is made from it, so a prefix such as "IO error: " comes
// on top of the limit. Since display_of reads kind_ and inner_, both must be initialized before
// display_.
DatabaseError::DatabaseError(DatabaseErrorKind kind, std::string inner, std::exception_ptr cause)
    : kind_(kind),
      inner_(bounded(std::move(inner))),
      display_(display_of(kind_, inner_)),
      cause_(std::move(cause)) {}

// Call it only inside a catch handler: a bare throw with no exception in flight terminates the
// program. The original is kept as the cause.
DatabaseError DatabaseError::wrap_current(DatabaseErrorKind kind) {
  auto cause = std::current_exception();
  try {
    throw;
  } catch (const TrustQuestion&) {
    throw;  // the page asks the user
  } catch (const std::exception& e) {
    return {kind, e.what(), cause};
  } catch (...) {
    return {kind, "unknown error", cause};
  }
}

// The display is read from database_, as the parameter has already been moved from.
DatabaseCommandError::DatabaseCommandError(DatabaseError error)
    : kind_(DatabaseCommandErrorKind::Database), database_(std::move(error)), display_(database_->what()) {}

// For NotConnected and Cancelled the given text is discarded in favour of a fixed sentence.
DatabaseCommandError::DatabaseCommandError(DatabaseCommandErrorKind kind, std::string display)
    : kind_(kind), display_(bounded(command_display(kind, std::move(display)))) {}

std::string fmt_database_error(const DatabaseCommandError& error) {
  return error.what();
}

// Also needs an exception in flight. The two typed errors are matched before std::exception, whose
// handler keeps only the message and would lose their kind.
DatabaseCommandError current_command_error() {
  try {
    throw;
  } catch (const TrustQuestion&) {
    throw;  // the page asks the user
  } catch (const DatabaseCommandError& e) {
    return e;
  } catch (const DatabaseError& e) {
    return DatabaseCommandError(e);
  } catch (const std::exception& e) {
    return DatabaseCommandError::other(e.what());
  } catch (...) {
    return DatabaseCommandError::other("unknown error");
  }
}

}  // namespace qx::result
