/*
 * Picks the origin for API requests and turns a refused call's body into error text. read_errors
 * parses the body through the Describe tables below, which tell the JSON engine how to fill
 * Envelope and ApiMessage; status_and_last_error then formats what it returned. The tables must be
 * declared before read_value uses them.
 */
#include "cloudflare/api.h"

#include <cstdlib>
#include <limits>

#include "json/record.h"
#include "json/text_source.h"
#include "net/http_status.h"

namespace qx::cloudflare {
namespace {

struct Envelope {
  std::vector<ApiMessage> errors;
};

}  // namespace
}  // namespace qx::cloudflare

namespace qx::json {

template <>
struct Describe<cloudflare::ApiMessage> {
  static const RecordDesc<cloudflare::ApiMessage>& record() {
    using R = cloudflare::ApiMessage;
    static const RecordDesc<R> d{
        "struct Message",
        "struct Message with 2 elements",
        {{"code", Presence::Required,
          [](Source& s, R& r) {
            const Number n = s.take_number("i32");
            // Compared as 64-bit values before the cast, so 2147483647 passes and 2147483648 goes
            // on to the throw instead of wrapping.
            if (n.kind == Number::Kind::Unsigned &&
                n.u <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
              r.code = static_cast<std::int32_t>(n.u);
              return;
            }
            // Tests the lower bound alone, relying on Signed numbers being negative; -2147483648
            // is the smallest accepted.
            if (n.kind == Number::Kind::Signed && n.i >= std::numeric_limits<std::int32_t>::min()) {
              r.code = static_cast<std::int32_t>(n.i);
              return;
            }
            throw s.stamp(Error::invalid_value(n.describe(), "i32"));
          },
          [](Writer& w, const R& r) { w.number(std::int64_t{r.code}); }},
         Fields<R>::required<&R::message>("message")}};
    return d;
  }
};

template <>
struct Describe<cloudflare::Envelope> {
  static const RecordDesc<cloudflare::Envelope>& record() {
    using R = cloudflare::Envelope;
    static const RecordDesc<R> d{
        "struct Failure", "struct Failure with 1 element", {list_field<R, &R::errors>("errors")}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::cloudflare {

std::string api_origin(const std::optional<std::string>& configured, std::string_view public_origin) {
  // A configured origin wins even when it is an empty string; only the variable is skipped when
  // empty.
  if (configured) return *configured;
  if (const char* origin = std::getenv(kOriginVariable); origin && *origin) return origin;
  return std::string(public_origin);
}

std::vector<ApiMessage> read_errors(std::string_view body) {
  json::TextSource source(body);
  auto envelope = json::read_value<Envelope>(source);
  // Refuses text after the JSON value; without it {"errors":[]} trailing would pass as an empty
  // list.
  source.finish();
  // A member of a local is not moved implicitly, so without std::move the list would be copied.
  return std::move(envelope.errors);
}

std::string status_and_last_error(std::uint16_t status, const std::vector<ApiMessage>& errors) {
  std::string text = "HTTP Status: " + net::status_text(status);
  if (!errors.empty()) {
    const ApiMessage& last = errors.back();
    text += ", Code: " + std::to_string(last.code) + ", Message: " + last.message;
  }
  return text;
}

}  // namespace qx::cloudflare
