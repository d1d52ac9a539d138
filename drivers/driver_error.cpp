/*
 * Composes the text of a DriverError once, at construction, so what() only hands out a stored
 * string. The kind chooses the prefix, and the checksum and mutex kinds use a fixed sentence in
 * place of any text passed.
 */
#include "drivers/driver_error.h"

#include <cstring>

#include "net/http_status.h"

namespace qx::drivers {

DriverError::DriverError(DriverErrorKind kind, std::string text) : kind_(kind) {
  switch (kind) {
    case DriverErrorKind::Library:
      display_ = "Driver error: " + text;
      break;
    case DriverErrorKind::Io:
      display_ = "Load driver error(IO): " + text;
      break;
    case DriverErrorKind::Http:
      display_ = "Download driver failed(HTTP): " + text;
      break;
    case DriverErrorKind::Status:
      // No prefix is added, because status() has already built the full sentence.
      display_ = std::move(text);
      break;
    case DriverErrorKind::Checksum:
      display_ = "Database driver: SHA256 checksum does not match the expected value";
      break;
    case DriverErrorKind::Driver:
      display_ = std::move(text);
      break;
    case DriverErrorKind::Mutex:
      display_ = "Mutex error";
      break;
  }
}

// Leaves this error untouched and keeps its kind: "Mutex error" with the sentence "Reconnect"
// becomes "Mutex error. Reconnect".
DriverError DriverError::with_advice(const std::string& sentence) const {
  DriverError out = *this;
  out.display_ += ". " + sentence;
  return out;
}

DriverError DriverError::io_errno(int err) {
  return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

DriverError DriverError::status(std::uint16_t code, const std::string& url) {
  return {DriverErrorKind::Status, "Download driver failed(" + net::status_text(code) + "): " + url};
}

}  // namespace qx::drivers
