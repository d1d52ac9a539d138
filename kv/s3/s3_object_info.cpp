/*
 * Turns the headers of an S3 object reply into an S3Data record. object_data walks kFields, and
 * field_value rewrites each header found according to its Form. Both date forms are parsed to
 * seconds since 1970, shifted to UTC where needed, and written by format_time as RFC 3339 text. A
 * header that does not parse yields nullopt and no error, so one odd value does not cost the
 * caller the rest of the record.
 */
#include "kv/s3/s3_object_info.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "support/ascii.h"

namespace qx::kv::s3 {
namespace {

// Selects the treatment in field_value: Text passes through untouched, while the others are parsed
// and written anew, so that an Integer "007" comes out as "7".
enum class Form { Text, Bool, Integer, HttpDate, IsoDate };

// The name is the key used in raw, the header is what is looked up in the reply.
struct Field {
  std::string_view name;
  std::string_view header;
  Form form;
};

// In the byte order of the names, the order `raw` is written in.
constexpr std::array<Field, 36> kFields{{
    {"accept_ranges", "Accept-Ranges", Form::Text},
    {"bucket_key_enabled", "x-amz-server-side-encryption-bucket-key-enabled", Form::Bool},
    {"cache_control", "Cache-Control", Form::Text},
    {"checksum_crc32", "x-amz-checksum-crc32", Form::Text},
    {"checksum_crc32_c", "x-amz-checksum-crc32c", Form::Text},
    {"checksum_crc64_nvme", "x-amz-checksum-crc64nvme", Form::Text},
    {"checksum_sha1", "x-amz-checksum-sha1", Form::Text},
    {"checksum_sha256", "x-amz-checksum-sha256", Form::Text},
    {"checksum_type", "x-amz-checksum-type", Form::Text},
    {"content_disposition", "Content-Disposition", Form::Text},
    {"content_encoding", "Content-Encoding", Form::Text},
    {"content_language", "Content-Language", Form::Text},
    {"content_length", "Content-Length", Form::Integer},
    {"content_range", "Content-Range", Form::Text},
    {"content_type", "Content-Type", Form::Text},
    {"delete_marker", "x-amz-delete-marker", Form::Bool},
    {"e_tag", "ETag", Form::Text},
    {"expiration", "x-amz-expiration", Form::Text},
    {"expires_string", "Expires", Form::Text},
    {"last_modified", "Last-Modified", Form::HttpDate},
    {"missing_meta", "x-amz-missing-meta", Form::Integer},
    {"object_lock_legal_hold_status", "x-amz-object-lock-legal-hold", Form::Text},
    {"object_lock_mode", "x-amz-object-lock-mode", Form::Text},
    {"object_lock_retain_until_date", "x-amz-object-lock-retain-until-date", Form::IsoDate},
    {"parts_count", "x-amz-mp-parts-count", Form::Integer},
    {"replication_status", "x-amz-replication-status", Form::Text},
    {"request_charged", "x-amz-request-charged", Form::Text},
    {"restore", "x-amz-restore", Form::Text},
    {"server_side_encryption", "x-amz-server-side-encryption", Form::Text},
    {"sse_customer_algorithm", "x-amz-server-side-encryption-customer-algorithm", Form::Text},
    {"sse_customer_key_md5", "x-amz-server-side-encryption-customer-key-MD5", Form::Text},
    {"ssekms_key_id", "x-amz-server-side-encryption-aws-kms-key-id", Form::Text},
    {"storage_class", "x-amz-storage-class", Form::Text},
    {"tag_count", "x-amz-tagging-count", Form::Integer},
    {"version_id", "x-amz-version-id", Form::Text},
    {"website_redirect_location", "x-amz-website-redirect-location", Form::Text},
}};

constexpr std::string_view kMetaPrefix = "x-amz-meta-";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  text = trim(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12a", "+5", an empty text and a value beyond 64 bits are
  // all refused, while "-5" passes.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted to round down: January of year
  // 0 has y = -1, which gives era -1 and year 399 within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: March 1 gives 0, April 1 gives 31, January 1 gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4
  // and doe 135080, and 4 * 146097 + 135080 is exactly 719468.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civil_from_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  // The remainder is negative before 1970. For -1 it becomes 86399 and the day -1, which is
  // 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // From here on the steps of days_from_civil are undone, so the two must keep the same epoch
  // shift and the same March-based year.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year; the last term
  // keeps the final day of an era in year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, for which the next line adds
  // the year back.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return {y,
          m,
          d,
          static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest / 60 % 60),
          static_cast<unsigned>(rest % 60)};
}

std::string two(unsigned v) {
  // Writes just the tens and units, enough for the parts of a date, which stay below 100.
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// Seconds since 1970 as a decimal number; before 1970 the fraction counts towards zero ("-1.25" is a
// quarter second before -1).
std::string epoch_text(std::int64_t seconds, const std::string& fraction) {
  if (fraction.empty()) return std::to_string(seconds);
  if (seconds >= 0) return std::to_string(seconds) + "." + fraction;
  // seconds + 0.f == -((-seconds - 1) + (1 - 0.f))
  std::string complement(fraction.size(), '0');
  // Subtracts the fraction from 1 digit by digit, 10 minus the last and 9 minus each other: "75"
  // becomes "25", so -2 seconds with "75" prints as "-1.25". The last digit must not be 0, since
  // 10 does not fit one digit; rfc3339_from_iso8601 drops such zeros first.
  int borrow = 0;
  for (std::size_t i = fraction.size(); i-- > 0;) {
    int d = (i + 1 == fraction.size() ? 10 : 9) - (fraction[i] - '0') - borrow;
    borrow = 0;
    if (d < 0) {
      d += 10;
      borrow = 1;
    }
    complement[i] = static_cast<char>('0' + d);
  }
  while (!complement.empty() && complement.back() == '0') complement.pop_back();
  // Adding 1 before negating gives the whole part next to the complement: -1 with "5" prints as
  // "-0.5", a sign that a plain integer 0 would lose.
  return "-" + std::to_string(-(seconds + 1)) + "." + complement;
}

// `fraction`: the digits after the point, trailing zeros already dropped.
std::string format_time(std::int64_t seconds, const std::string& fraction) {
  const Civil c = civil_from_seconds(seconds);
  // The text form has exactly four year digits. Year 0000, or a zone offset that carries a date
  // past 9999, takes the numeric form instead, which also keeps the padding below from going
  // negative.
  if (c.year < 1 || c.year > 9999) return epoch_text(seconds, fraction);
  std::string year = std::to_string(c.year);
  year.insert(0, 4 - year.size(), '0');
  return year + "-" + two(c.month) + "-" + two(c.day) + "T" + two(c.hour) + ":" + two(c.minute) + ":" +
         two(c.second) + (fraction.empty() ? "" : "." + fraction) + "Z";
}

std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t n) {
  // Returns nullopt past the end, so callers may ask for any position without checking the length
  // first.
  if (at + n > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

bool valid_date(unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  // Second 60 is let through for leap seconds; the arithmetic then carries it, so 23:59:60 becomes
  // 00:00:00 of the next day.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 61;
}

std::string without_trailing_zeros(std::string digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

std::optional<std::string> field_value(const Field& f, std::string_view received) {
  switch (f.form) {
    case Form::Text:
      return std::string(received);
    case Form::Bool:
      // Any text but "true" counts as "false", so a Bool header that is present never yields
      // nullopt.
      return ascii_iequals(trim(received), "true") ? "true" : "false";
    case Form::Integer:
      if (auto n = parse_integer(received)) return std::to_string(*n);
      return std::nullopt;
    case Form::HttpDate:
      return rfc3339_from_http_date(received);
    case Form::IsoDate:
      return rfc3339_from_iso8601(received);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> rfc3339_from_http_date(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  text = trim(text);
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text[3] != ',' || text.substr(25) != " GMT") return std::nullopt;
  // Stays 0 when no name matches, which the check below refuses. Month names are compared with
  // their exact letter case, and the weekday is not compared with the date.
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    if (text.substr(8, 3) == kMonths[m]) month = m + 1;
  }
  const auto day = digits(text, 5, 2), year = digits(text, 12, 4), hour = digits(text, 17, 2),
             minute = digits(text, 20, 2), second = digits(text, 23, 2);
  if (!month || !day || !year || !hour || !minute || !second || text[19] != ':' || text[22] != ':' ||
      !valid_date(month, *day, *hour, *minute, *second)) {
    return std::nullopt;
  }
  const std::int64_t seconds =
      days_from_civil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  return format_time(seconds, "");
}

std::optional<std::string> rfc3339_from_iso8601(std::string_view text) {
  text = trim(text);
  // "2030-01-01T00:00:00[.fff](Z|+hh:mm|-hh:mm)"
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2),
             hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // The digit tests come first for a reason: a value for second proves that the text has at least
  // 19 characters, so the separators can be indexed.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' ||
      !valid_date(*month, *day, *hour, *minute, *second)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') fraction += text[at++];
    // A point needs at least one digit after it.
    if (fraction.empty()) return std::nullopt;
  }
  std::int64_t offset = 0;
  // All that is left must be the zone. A time without one is refused, because its place in UTC
  // would be unknown.
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (!oh || !om) return std::nullopt;
    // The offset is subtracted below, as local time ahead of UTC is a later clock reading:
    // 2030-01-01T00:00:00+02:00 has offset 7200 and comes out as 2029-12-31T22:00:00Z.
    offset = static_cast<std::int64_t>(*oh * 60 + *om) * 60 * (zone[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  // ".500" is written as ".5", and ".000" disappears together with its point.
  return format_time(seconds, without_trailing_zeros(fraction));
}

S3Data object_data(const net::HttpHeaders& headers) {
  S3Data data;
  for (const Field& f : kFields) {
    const auto received = headers.first(f.header);
    // An absent header still gets its entry, with nullopt, so raw holds every name in kFields
    // whatever the service sent.
    data.raw.emplace(std::string(f.name), received ? field_value(f, *received) : std::nullopt);
  }
  if (auto length = headers.first("Content-Length")) data.content_length = parse_integer(*length);
  if (auto type = headers.first("Content-Type")) data.content_type = std::string(*type);
  for (const auto& [name, value] : headers.fields()) {
    // The strict comparison skips a header that is the bare prefix, which would give metadata with
    // an empty name.
    if (name.size() > kMetaPrefix.size() &&
        ascii_iequals(std::string_view(name).substr(0, kMetaPrefix.size()), kMetaPrefix)) {
      // The name keeps the letter case in which it was received; when the same name comes again,
      // the later value replaces the earlier.
      data.metadata[name.substr(kMetaPrefix.size())] = value;
    }
  }
  return data;
}

}  // namespace qx::kv::s3
