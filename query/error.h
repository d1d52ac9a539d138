#pragma once

#include <exception>
#include <string>

namespace qx::query {

// The one error of the SQL text tools. what() is the text the user sees.
class QueryError : public std::exception {
 public:
  enum class Kind {
    UnterminatedString,
    UnterminatedQuotedName,
    UnterminatedComment,
    UnknownKind,  // a connection kind name with no SQL dialect
  };

  QueryError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace qx::query
