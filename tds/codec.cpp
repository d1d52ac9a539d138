/*
 * Turns TDS requests into bytes and reply bytes into tokens. The encoders build a whole message,
 * which encode_packets() cuts into packets with headers. For replies, feed() appends packet
 * payloads to the parser's buffer and next() parses one token at a time through a Reader, whose
 * Incomplete means that the token is parsed again from its first byte once more has arrived. Rows
 * carry no length of their own, so a value must be read exactly to its end or what follows is
 * misread. Column metadata is kept from its token on, because rows can be read only with it.
 */
#include "tds/codec.h"

#include <algorithm>
#include <cstring>

namespace qx::tds {
namespace {

void put8(Bytes& out, std::uint8_t v) {
  out.push_back(v);
}
// Low byte first whatever the host's own order, so 0x0409 goes out as 09 04; put32() and put64()
// build on this, low half first.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(Bytes& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
void set16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set32(Bytes& out, std::size_t at, std::uint32_t v) {
  set16(out, at, static_cast<std::uint16_t>(v));
  set16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// ALL_HEADERS: one transaction descriptor header, one outstanding request.
void put_all_headers(Bytes& out, std::uint64_t transaction) {
  // 22 counts itself: 4 bytes plus one header of 18, which is 4 length, 2 type, 8 descriptor and 4
  // request count.
  put32(out, 22);
  put32(out, 18);
  put16(out, 2);
  put64(out, transaction);
  put32(out, 1);
}

// The collation sent with our own nvarchar parameters; the server converts to the database's.
constexpr std::uint8_t kParamCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

std::string hex2(std::uint8_t t) {
  static const char* hex = "0123456789abcdef";
  return std::string{hex[t >> 4], hex[t & 15]};
}

// Thrown by Reader when the token runs past the bytes received so far.
struct Incomplete {};

// Reads one token from the parser's buffer. A read that runs short records in want_ how far the
// buffer must reach and throws; at_ here is separate from the parser's, so a failed attempt uses
// up nothing.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t& want)
      : bytes_(bytes), at_(at), want_(want) {}

  std::size_t at() const { return at_; }
  std::size_t left() const { return bytes_.size() - at_; }
  // Lengths beyond what has arrived wait for more bytes, never for an allocation.
  void need(std::size_t n) {
    if (left() < n) {
      // want_ is an offset from the buffer's start, not a count. max() keeps a larger earlier
      // hint, and the cap keeps the sum from wrapping.
      want_ = std::max(want_, at_ + std::min<std::size_t>(n, std::size_t{1} << 40));
      throw Incomplete{};
    }
  }
  // A lower bound of what the token needs, so that a long value is not parsed again per packet.
  void hint(std::uint64_t n) {
    want_ = std::max<std::size_t>(want_, at_ + std::min<std::uint64_t>(n, 1ull << 40));
  }
  // The span points into the buffer, which feed() changes, so what outlives the token has to be
  // copied.
  std::span<const std::uint8_t> take(std::size_t n) {
    need(n);
    auto s = bytes_.subspan(at_, n);
    at_ += n;
    return s;
  }
  std::uint8_t u8() { return take(1)[0]; }
  std::uint16_t u16() {
    auto s = take(2);
    return static_cast<std::uint16_t>(s[0] | (s[1] << 8));
  }
  std::uint32_t u32() {
    auto s = take(4);
    return std::uint32_t{s[0]} | (std::uint32_t{s[1]} << 8) | (std::uint32_t{s[2]} << 16) |
           (std::uint32_t{s[3]} << 24);
  }
  std::uint64_t u64() {
    std::uint64_t lo = u32();
    return lo | (std::uint64_t{u32()} << 32);
  }
  // The length counts UTF-16 units: a prefix of 3 takes 6 bytes.
  std::string b_varchar() { return decode_utf16(take(std::size_t{u8()} * 2)); }
  std::string us_varchar() { return decode_utf16(take(std::size_t{u16()} * 2)); }
  // A sub-reader over the next n bytes, which the token's own length field declared.
  Reader sub(std::size_t n) {
    // A shortfall inside goes to sub_want_, since more input cannot lengthen a declared body. The
    // sub-reader refers to that member, so it must not outlive this one.
    auto s = take(n);
    return Reader(s, 0, sub_want_);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
  std::size_t& want_;
  std::size_t sub_want_ = 0;
};

// A length-prefixed token body must hold all of its fields: running short inside it is malformed, not
// incomplete.
template <class F>
auto within(Reader& outer, std::size_t length, const char* what, F&& f) {
  // Must stay outside the try: Incomplete from here means the body has not all arrived and has to
  // reach next(). The outer reader then stands past the body, so fields that f leaves unread are
  // skipped.
  Reader r = outer.sub(length);
  try {
    return f(r);
  } catch (const Incomplete&) {
    throw TdsError::protocol(std::string("a truncated ") + what + " token");
  }
}

// Types whose values have a size of their own and no length in front. size is left alone for other
// types, so read_type_info() can pass t.length straight in.
bool is_fixed(std::uint8_t t, std::uint32_t& size) {
  switch (t) {
    case 0x1F:
      size = 0;
      return true;
    case 0x30:
    case 0x32:
      size = 1;
      return true;
    case 0x34:
      size = 2;
      return true;
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
      size = 4;
      return true;
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
      size = 8;
      return true;
    default:
      return false;
  }
}

// Types whose values carry a one-byte length, with 0 for null.
bool is_bytelen(std::uint8_t t) {
  switch (t) {
    case 0x24:
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0x6A:
    case 0x6C:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
      return true;
    default:
      return false;
  }
}

bool is_long(std::uint8_t t) {
  return t == 0x23 || t == 0x63 || t == 0x22;
}

Collation read_collation(Reader& r) {
  Collation c;
  c.info = r.u32();
  c.sort_id = r.u8();
  return c;
}

// Reads the type byte and the fields that this type puts after it, which tell read_cell() how
// values are laid out. in_metadata is false for a return value, whose long types carry no table
// name.
TypeInfo read_type_info(Reader& r, bool in_metadata) {
  TypeInfo t;
  t.type = r.u8();
  if (is_fixed(t.type, t.length)) return t;
  switch (t.type) {
    case 0x24:
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6E:
    case 0x6F:
      t.length = r.u8();
      return t;
    case 0x6A:
    case 0x6C:
      t.length = r.u8();
      t.precision = r.u8();
      t.scale = r.u8();
      if (t.scale > 38 || t.scale > t.precision)
        throw TdsError::protocol("a decimal column of scale above its precision");
      return t;
    case 0x28:
      t.length = 3;
      return t;
    case 0x29:
    case 0x2A:
    case 0x2B:
      t.scale = r.u8();
      if (t.scale > 7) throw TdsError::protocol("a time column of scale above 7");
      return t;
    case 0xA5:
    case 0xAD:
      t.length = r.u16();
      // 0xFFFF is no length but a mark that values come in chunks, read by read_plp().
      t.plp = t.length == 0xFFFF;
      return t;
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
      t.length = r.u16();
      t.plp = t.length == 0xFFFF;
      t.collation = read_collation(r);
      return t;
    case 0x23:
    case 0x63:
    case 0x22:
      t.length = r.u32();
      if (t.type != 0x22) t.collation = read_collation(r);
      if (in_metadata) {
        std::uint8_t parts = r.u8();
        for (std::uint8_t i = 0; i < parts; ++i) r.us_varchar();
      }
      return t;
    case 0xF1:
      t.plp = true;
      if (r.u8() != 0) {
        r.b_varchar();
        r.b_varchar();
        r.us_varchar();
      }
      return t;
    case 0xF0:
      t.plp = true;
      t.length = r.u16();
      r.b_varchar();
      r.b_varchar();
      r.b_varchar();
      r.us_varchar();
      return t;
    case 0x62:
      t.length = r.u32();
      return t;
    default:
      throw TdsError::protocol("unknown column type 0x" + hex2(t.type));
  }
}

Cell read_plp(Reader& r, const TypeInfo& type) {
  std::uint64_t total = r.u64();
  // All ones means null, and one less means an unknown total, for which only the zero chunk marks
  // the end.
  if (total == ~0ull) return std::monostate{};
  // At least the value and the closing four-byte zero must still come: a total of 10 asks for 14
  // bytes.
  if (total != ~0ull - 1) r.hint(total + 4);
  Bytes value;
  for (;;) {
    std::uint32_t chunk = r.u32();
    if (chunk == 0) break;
    auto bytes = r.take(chunk);
    value.insert(value.end(), bytes.begin(), bytes.end());
  }
  if (total != ~0ull - 1 && value.size() != total)
    throw TdsError::protocol("PLP chunks do not add up to their total");
  return decode_value(type, value);
}

// Types differ in how a value gives its length: chunks, none, one byte, after a text pointer, four
// bytes or, for the rest, two. Chunks come first, because the same type byte can serve both
// chunked and two-byte values.
Cell read_cell(Reader& r, const TypeInfo& type) {
  if (type.plp) return read_plp(r, type);
  std::uint32_t fixed = 0;
  if (is_fixed(type.type, fixed)) {
    if (type.type == 0x1F) return std::monostate{};
    return decode_value(type, r.take(fixed));
  }
  if (is_bytelen(type.type)) {
    std::uint8_t n = r.u8();
    if (n == 0) return std::monostate{};
    return decode_value(type, r.take(n));
  }
  if (is_long(type.type)) {
    std::uint8_t pointer = r.u8();
    if (pointer == 0) return std::monostate{};
    r.take(pointer);
    r.take(8);  // timestamp
    std::uint32_t n = r.u32();
    if (n > 0x7FFFFFFFu) throw TdsError::protocol("a text value of negative length");
    return decode_value(type, r.take(n));
  }
  if (type.type == 0x62) {
    std::uint32_t n = r.u32();
    if (n == 0) return std::monostate{};
    if (n > type.length) throw TdsError::protocol("a sql_variant longer than its column");
    return decode_value(type, r.take(n));
  }
  std::uint16_t n = r.u16();
  // Here 0 is an empty value, not null as with the one-byte lengths; null is 0xFFFF.
  if (n == 0xFFFF) return std::monostate{};
  if (n > type.length) throw TdsError::protocol("a value longer than its column");
  return decode_value(type, r.take(n));
}

ServerMessage read_message(Reader& r) {
  ServerMessage m;
  m.number = static_cast<std::int32_t>(r.u32());
  m.state = r.u8();
  m.severity = r.u8();
  m.message = r.us_varchar();
  m.server = r.b_varchar();
  m.procedure = r.b_varchar();
  m.line = static_cast<std::int32_t>(r.u32());
  return m;
}

Bytes b_varbyte(Reader& r) {
  auto s = r.take(r.u8());
  return Bytes(s.begin(), s.end());
}

EnvChange read_envchange(Reader& r) {
  EnvChange e;
  e.type = r.u8();
  switch (e.type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 13:
    case 19:
      // The new value comes first; the old one is read and dropped.
      e.new_value = r.b_varchar();
      r.b_varchar();
      break;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 17:
      e.new_bytes = b_varbyte(r);
      b_varbyte(r);
      break;
    case 20: {
      std::uint16_t length = r.u16();
      // A block shorter than its fields throws Incomplete, which within() turns into a protocol
      // error.
      Reader v = r.sub(length);
      if (v.u8() != 0) throw TdsError::protocol("routing to a protocol other than TCP");
      e.routing_port = v.u16();
      e.routing_host = v.us_varchar();
      break;
    }
    default:
      break;  // other kinds carry nothing this client uses; the token's length skips them
  }
  return e;
}

}  // namespace

void encode_packets(Bytes& out, PacketType type, std::span<const std::uint8_t> payload,
                    std::size_t packet_size) {
  // With packets of 512 bytes room is 504, so a payload of 1000 goes out as 504 and 496, the end
  // mark on the second. packet_size has to exceed the header.
  const std::size_t room = packet_size - kHeaderSize;
  std::size_t at = 0;
  std::uint8_t id = 1;
  // Runs at least once, so an empty payload still makes one packet with the end mark.
  do {
    std::size_t n = std::min(room, payload.size() - at);
    bool last = at + n == payload.size();
    auto length = static_cast<std::uint16_t>(n + kHeaderSize);
    // The length is high byte first, unlike the little-endian payload fields, and includes the
    // header. id wraps from 255 to 0.
    out.insert(out.end(),
               {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(last ? kStatusEom : 0),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0, id++, 0});
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
               payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < payload.size());
}

PacketHeader decode_header(std::span<const std::uint8_t> h, std::size_t limit) {
  PacketHeader header{h[0], h[1], static_cast<std::uint16_t>((h[2] << 8) | h[3])};
  // The lower bound lets callers subtract the header's size without wrapping.
  if (header.length < kHeaderSize || header.length > limit)
    throw TdsError::protocol("a packet of " + std::to_string(header.length) + " bytes (allowed: 8 to " +
                             std::to_string(limit) + ")");
  return header;
}

Bytes encode_prelogin(std::uint8_t encryption) {
  // Option table: token, offset, length; then the data.
  struct Option {
    std::uint8_t token;
    Bytes data;
  };
  std::vector<Option> options = {
      {0x00, {0, 1, 0, 0, 0, 0}},  // version 0.1.0, sub-build 0
      {0x01, {encryption}},
      {0x02, {0}},           // no instance name
      {0x03, {0, 0, 0, 0}},  // thread id
      {0x04, {0}},           // no MARS
  };
  Bytes out;
  // Five options of 5 bytes and the terminator put the first data at 26; the next offsets are 32,
  // 33, 34 and 38.
  std::size_t offset = options.size() * 5 + 1;
  for (const auto& o : options) {
    out.push_back(o.token);
    out.push_back(static_cast<std::uint8_t>(offset >> 8));
    out.push_back(static_cast<std::uint8_t>(offset));
    out.push_back(static_cast<std::uint8_t>(o.data.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(o.data.size()));
    offset += o.data.size();
  }
  out.push_back(0xFF);
  for (const auto& o : options) out.insert(out.end(), o.data.begin(), o.data.end());
  return out;
}

std::uint8_t decode_prelogin_encryption(std::span<const std::uint8_t> p) {
  std::optional<std::uint8_t> encryption;
  for (std::size_t at = 0;; at += 5) {
    if (at >= p.size()) throw TdsError::protocol("a PRELOGIN answer without its terminator");
    // Tested before the five-byte check, since the terminator stands alone as one byte.
    if (p[at] == 0xFF) break;
    if (p.size() - at < 5) throw TdsError::protocol("a truncated PRELOGIN option");
    std::size_t offset = (p[at + 1] << 8) | p[at + 2];
    std::size_t length = (p[at + 3] << 8) | p[at + 4];
    // offset is compared first, so the subtraction cannot wrap.
    if (offset > p.size() || length > p.size() - offset)
      throw TdsError::protocol("a PRELOGIN option outside the packet");
    if (p[at] == 0x01) {
      if (length != 1)
        throw TdsError::protocol("a PRELOGIN encryption option of " + std::to_string(length) + " bytes");
      encryption = p[offset];
    }
  }
  if (!encryption) throw TdsError::protocol("a PRELOGIN answer without an encryption option");
  return *encryption;
}

Bytes encode_login7(const Login7& login) {
  // The fixed part, 94 bytes, comes first; its slots point into the data that follows. Data is
  // gathered apart, and a slot's offset is taken from its size at that moment, so the offset must
  // be written before the insert.
  Bytes out(94, 0);
  set32(out, 4, 0x74000004);  // TDS 7.4
  set32(out, 8, login.packet_size);
  set32(out, 12, 0x00000007);  // client program version
  set32(out, 16, 0);           // process id
  out[24] = 0xE0;              // OptionFlags1: warn on USE, a failed initial database is fatal, set language
  out[25] = 0x03;              // OptionFlags2: language change fatal, ODBC behaviour
  if (!login.sspi.empty()) out[25] |= 0x80;       // integrated security
  out[26] = login.readonly_intent ? 0x20 : 0x00;  // TypeFlags: read-only application intent
  out[27] = 0;
  set32(out, 32, 0x0409);  // LCID
  Bytes data;
  auto field = [&](std::size_t slot, std::string_view text, bool scramble = false) {
    Bytes encoded;
    append_utf16(encoded, text);
    // Swaps the halves of each byte, then flips bits: 0x61 becomes 0x16, then 0xB3.
    if (scramble)
      for (auto& b : encoded) b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
    set16(out, slot, static_cast<std::uint16_t>(94 + data.size()));
    // Counted in UTF-16 units while the offset is in bytes: "sa" takes 4 bytes and has length 2.
    set16(out, slot + 2, static_cast<std::uint16_t>(encoded.size() / 2));
    data.insert(data.end(), encoded.begin(), encoded.end());
  };
  field(36, login.host_name);
  field(40, login.sspi.empty() ? login.user : "");
  field(44, login.sspi.empty() ? login.password : "", true);
  field(48, login.app_name);
  field(52, login.server_name);
  set16(out, 56, static_cast<std::uint16_t>(94 + data.size()));  // no extension
  field(60, login.library);
  field(64, "");  // language: the server's default
  field(68, login.database);
  // 72..77: client id (MAC address), left zero
  set16(out, 78, static_cast<std::uint16_t>(94 + data.size()));
  // 0xFFFF in the two-byte slot sends the reader to the four-byte length at 90, so a token of
  // exactly 0xFFFF bytes takes that way too.
  if (login.sspi.size() < 0xFFFF) {
    set16(out, 80, static_cast<std::uint16_t>(login.sspi.size()));
  } else {
    set16(out, 80, 0xFFFF);
    set32(out, 90, static_cast<std::uint32_t>(login.sspi.size()));
  }
  data.insert(data.end(), login.sspi.begin(), login.sspi.end());
  field(82, "");  // attach database file
  field(86, "");  // change password
  out.insert(out.end(), data.begin(), data.end());
  set32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

Bytes encode_sql_batch(std::string_view sql, std::uint64_t transaction) {
  Bytes out;
  put_all_headers(out, transaction);
  append_utf16(out, sql);
  return out;
}

Bytes encode_execute_sql(std::string_view sql, std::uint64_t transaction) {
  Bytes out;
  put_all_headers(out, transaction);
  put16(out, 0xFFFF);
  put16(out, 10);  // sp_executesql
  put16(out, 0);   // option flags
  // @stmt: nvarchar(max), sent as one PLP chunk.
  put8(out, 0);  // unnamed
  put8(out, 0);  // status: by value
  put8(out, 0xE7);
  put16(out, 0xFFFF);
  out.insert(out.end(), std::begin(kParamCollation), std::end(kParamCollation));
  Bytes text;
  append_utf16(text, sql);
  // Total, chunk, zero: two ASCII characters give 4, 4, the four bytes and 0. Empty text sends no
  // chunk, because a chunk length of 0 is already the end.
  put64(out, text.size());
  if (!text.empty()) {
    put32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }
  put32(out, 0);
  // @params: an empty nvarchar(4000).
  put8(out, 0);
  put8(out, 0);
  put8(out, 0xE7);
  // 8000 bytes are 4000 UTF-16 units. The length 0 after the collation is an empty string; 0xFFFF
  // would be null.
  put16(out, 8000);
  out.insert(out.end(), std::begin(kParamCollation), std::end(kParamCollation));
  put16(out, 0);
  return out;
}

namespace {
std::optional<Token> parse_token(Reader& r, std::vector<ColumnInfo>& columns_);
}  // namespace

void TokenParser::reset() {
  buffer_.clear();
  at_ = 0;
  want_ = 0;
  last_ = false;
  // Without this a row could be read with the columns of an earlier reply.
  columns_.clear();
}

void TokenParser::feed(std::span<const std::uint8_t> bytes, bool last) {
  // Drop what the parsed tokens used once it is most of the buffer, so that a long reply is not held whole.
  if (at_ > 0 && at_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
    // want_ counts from the buffer's start, so it moves with the erase: 600 bytes dropped turn
    // 1500 into 900.
    want_ = want_ > at_ ? want_ - at_ : 0;
    at_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  last_ = last_ || last;
}

std::optional<Token> TokenParser::next() {
  for (;;) {
    if (at_ == buffer_.size()) return std::nullopt;
    // Waits until the bytes asked for are there. After the last packet it parses anyway, so that a
    // cut-off token is reported instead of waited for.
    if (!last_ && buffer_.size() < want_) return std::nullopt;
    want_ = 0;
    Reader r(buffer_, at_, want_);
    try {
      std::optional<Token> token = parse_token(r, columns_);
      at_ = r.at();
      want_ = 0;
      if (token) return token;
    } catch (const Incomplete&) {
      if (last_) throw TdsError::protocol("the reply ends inside a token");
      // A long token whose lengths do not tell where it ends (a PLP value of unknown total in many chunks,
      // a row of many values) is parsed again only once the bytes of it that have arrived have doubled:
      // parsed again at every packet, it costs time quadratic in its size.
      const std::size_t arrived = buffer_.size() - at_;
      if (arrived > kReparseFloor) want_ = std::max(want_, at_ + 2 * arrived);
      return std::nullopt;
    }
  }
}

namespace {

// One token; nullopt for a token that is skipped.
std::optional<Token> parse_token(Reader& r, std::vector<ColumnInfo>& columns_) {
  std::uint8_t token = r.u8();
  switch (token) {
    case 0x81: {  // COLMETADATA
      std::uint16_t count = r.u16();
      ColMetadata m;
      // 0xFFFF stands for no metadata and is treated as no columns, so a row after it is refused.
      if (count == 0xFFFF) count = 0;
      r.need(std::size_t{count} * 8);  // each column takes at least 8 bytes
      m.columns.reserve(count);
      for (std::uint16_t i = 0; i < count; ++i) {
        ColumnInfo c;
        r.u32();  // user type
        r.u16();  // flags
        c.type = read_type_info(r, true);
        c.type.category();  // refuses an unknown type now, not at its first value
        c.name = r.b_varchar();
        m.columns.push_back(std::move(c));
      }
      // Set after the last column, so an attempt cut short leaves the earlier columns in place.
      columns_ = m.columns;
      return m;
    }
    case 0xD1:    // ROW
    case 0xD2: {  // NBCROW
      if (columns_.empty()) throw TdsError::protocol("a row before its column metadata");
      std::span<const std::uint8_t> nulls;
      // One bit per column, rounded up to bytes: 10 columns take 2.
      if (token == 0xD2) nulls = r.take((columns_.size() + 7) / 8);
      RowToken row;
      row.cells.reserve(columns_.size());
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        // Lowest bit first: column 9 is bit 1 of byte 1. A set bit means that no bytes follow for
        // the cell; for a plain row nulls is empty.
        if (!nulls.empty() && (nulls[i / 8] >> (i % 8)) & 1)
          row.cells.emplace_back();
        else
          row.cells.push_back(read_cell(r, columns_[i].type));
      }
      return row;
    }
    case 0xFD:
    case 0xFE:
    case 0xFF: {  // DONE, DONEPROC, DONEINPROC
      Done d{token, 0, 0};
      d.status = r.u16();
      r.u16();  // current command
      d.count = r.u64();
      return d;
    }
    case 0xAA:
    case 0xAB:  // ERROR, INFO
      return within(r, r.u16(), "message", [&](Reader& b) {
        return Token(MessageToken{token == 0xAA, read_message(b)});
      });
    case 0xE3:  // ENVCHANGE
      return within(r, r.u16(), "ENVCHANGE", [](Reader& b) { return Token(read_envchange(b)); });
    case 0xAD:  // LOGINACK
      return within(r, r.u16(), "LOGINACK", [](Reader& b) {
        LoginAck a;
        a.interface_type = b.u8();
        auto v = b.take(4);
        // High byte first, unlike u32(): 74 00 00 04 gives 0x74000004.
        a.tds_version = (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (v[2] << 8) | v[3];
        a.program = b.b_varchar();
        b.take(4);
        return Token(a);
      });
    case 0x79:  // RETURNSTATUS
      return ReturnStatus{static_cast<std::int32_t>(r.u32())};
    case 0xAC: {  // RETURNVALUE
      ReturnValue v;
      r.u16();  // ordinal
      v.name = r.b_varchar();
      r.u8();   // status
      r.u32();  // user type
      r.u16();  // flags
      TypeInfo type = read_type_info(r, false);
      type.category();
      v.value = read_cell(r, type);
      return v;
    }
    case 0xA9: {  // ORDER
      std::uint16_t length = r.u16();
      if (length % 2 != 0) throw TdsError::protocol("an ORDER token of odd length");
      return within(r, length, "ORDER", [&](Reader& b) {
        Order o;
        for (std::size_t i = 0; i < length / 2u; ++i) o.columns.push_back(b.u16());
        return Token(o);
      });
    }
    case 0xED: {  // SSPI
      auto bytes = r.take(r.u16());
      return Sspi{Bytes(bytes.begin(), bytes.end())};
    }
    case 0xA4:
    case 0xA5:  // TABNAME, COLINFO: browse-mode details this client does not use
      r.take(r.u16());
      return std::nullopt;
    default:
      // A token of unknown kind has no known length, so it cannot be skipped.
      throw TdsError::protocol("unknown token 0x" + hex2(token));
  }
}

}  // namespace

}  // namespace qx::tds
