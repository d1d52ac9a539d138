#pragma once
// The error of the driver loader and bridges. what() is the text the user sees.

#include <cstdint>
#include <exception>
#include <string>

namespace qx::drivers {

enum class DriverErrorKind : std::uint8_t { Library, Io, Http, Status, Checksum, Driver, Mutex };

class DriverError : public std::exception {
 public:
  DriverError(DriverErrorKind kind, std::string text);

  // The dynamic loader refused the file, an entry point is missing, or the loader refused the file itself.
  static DriverError library(std::string text) { return {DriverErrorKind::Library, std::move(text)}; }
  // A file-system step failed; `text` is the system's description.
  static DriverError io(std::string text) { return {DriverErrorKind::Io, std::move(text)}; }
  // errno's description in the form the program uses elsewhere: "{strerror} (os error {n})".
  static DriverError io_errno(int err);
  // `summary` is http_failure_summary of the HTTP client's failure.
  static DriverError http(std::string summary) { return {DriverErrorKind::Http, std::move(summary)}; }
  static DriverError status(std::uint16_t code, const std::string& url);
  static DriverError checksum() { return {DriverErrorKind::Checksum, {}}; }
  // The driver's own text, shown unchanged.
  static DriverError driver(std::string text) { return {DriverErrorKind::Driver, std::move(text)}; }
  static DriverError mutex() { return {DriverErrorKind::Mutex, {}}; }

  // The same error with `sentence` after its text (what the failure means for the user and what they can do).
  DriverError with_advice(const std::string& sentence) const;

  DriverErrorKind kind() const { return kind_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  DriverErrorKind kind_;
  std::string display_;
};

}  // namespace qx::drivers
