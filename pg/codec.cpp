/*
 * Builds the messages a PostgreSQL client sends and turns the server's byte stream back into typed
 * messages. Each encoder appends to a caller's buffer: it opens a message, writes the fields and
 * closes it, which fills in the length. Incoming bytes collect in FrameDecoder, whose next cuts
 * off one complete frame at a time, and decode reads that frame through a bounds-checked Reader. A
 * frame's body is a view into the decoder's buffer, so it must be decoded before more bytes are
 * fed. Bad data in either direction throws PgError.
 */
#include "pg/codec.h"

#include <algorithm>
#include <cstring>

namespace qx::pg {
namespace {

void put_u8(Bytes& out, std::uint8_t v) {
  out.push_back(v);
}
void put_i32(Bytes& out, std::int32_t v) {
  // Integers travel with the high byte first, so 196608 is written as 0, 3, 0, 0. The unsigned
  // copy makes the shifts work on the plain bits of negative values too.
  auto u = static_cast<std::uint32_t>(v);
  std::uint8_t b[4] = {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                       static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  out.insert(out.end(), b, b + 4);
}
void put_bytes(Bytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// A C string in a message must not hold a NUL, which would end it early and shift every later field.
void put_cstring(Bytes& out, std::string_view s, const char* what) {
  // On a throw the part of the message already written stays in out, so the caller must not send
  // that buffer.
  if (s.find('\0') != std::string_view::npos)
    throw PgError::codec(std::string(what) + " contains a NUL byte");
  put_bytes(out, s);
  put_u8(out, 0);
}

// Opens a message: its type byte (none for the startup message) and a length placeholder.
std::size_t begin_message(Bytes& out, char type) {
  if (type) put_u8(out, static_cast<std::uint8_t>(type));
  // An index and not a pointer, since later appends may move the vector's storage.
  std::size_t at = out.size();
  put_i32(out, 0);
  return at;
}

void end_message(Bytes& out, std::size_t at) {
  // Counts the length field itself but not the type byte, which lies before at. A message with no
  // body therefore has length 4. The message must be the last thing in out, because everything
  // after at is counted.
  std::size_t length = out.size() - at;
  // Checked before the cast, which would cut a larger size down to 32 bits.
  if (length > FrameDecoder::kMaxLength) throw PgError::codec("message too long");
  auto u = static_cast<std::uint32_t>(length);
  out[at] = static_cast<std::uint8_t>(u >> 24);
  out[at + 1] = static_cast<std::uint8_t>(u >> 16);
  out[at + 2] = static_cast<std::uint8_t>(u >> 8);
  out[at + 3] = static_cast<std::uint8_t>(u);
}

// These are the letters of messages from the server. The encoders use some of the same letters for
// other things: 'D' is DataRow here but Describe when sent, and 'S' is ParameterStatus here but
// Sync when sent.
std::optional<MessageKind> kind_of(std::uint8_t type) {
  switch (type) {
    case 'R':
      return MessageKind::Authentication;
    case 'S':
      return MessageKind::ParameterStatus;
    case 'K':
      return MessageKind::BackendKeyData;
    case '1':
      return MessageKind::ParseComplete;
    case '3':
      return MessageKind::CloseComplete;
    case '2':
      return MessageKind::BindComplete;
    case 's':
      return MessageKind::PortalSuspended;
    case 'C':
      return MessageKind::CommandComplete;
    case 'I':
      return MessageKind::EmptyQueryResponse;
    case 'Z':
      return MessageKind::ReadyForQuery;
    case 'E':
      return MessageKind::ErrorResponse;
    case 'N':
      return MessageKind::NoticeResponse;
    case 'A':
      return MessageKind::NotificationResponse;
    case 't':
      return MessageKind::ParameterDescription;
    case 'T':
      return MessageKind::RowDescription;
    case 'D':
      return MessageKind::DataRow;
    case 'n':
      return MessageKind::NoData;
    case 'd':
      return MessageKind::CopyData;
    case 'f':
      return MessageKind::CopyFail;
    case 'c':
      return MessageKind::CopyDone;
    case 'G':
      return MessageKind::CopyInResponse;
    case 'H':
      return MessageKind::CopyOutResponse;
    case 'W':
      return MessageKind::CopyBothResponse;
    default:
      return std::nullopt;
  }
}

// Reads fields off a message body; any overrun is a malformed message.
class Reader {
 public:
  // Holds views only, so the body and the name must outlive the reader.
  Reader(std::span<const std::uint8_t> body, const char* what) : body_(body), what_(what) {}
  std::uint8_t u8() {
    need(1);
    return body_[at_++];
  }
  std::int16_t i16() {
    need(2);
    // The two bytes are joined as an int and then narrowed, so 0xFF 0xFF gives 65535 and finally
    // -1.
    auto v = static_cast<std::int16_t>((body_[at_] << 8) | body_[at_ + 1]);
    at_ += 2;
    return v;
  }
  std::int32_t i32() {
    need(4);
    auto v = read_i32(body_.data() + at_);
    at_ += 4;
    return v;
  }
  std::string cstring() {
    auto rest = body_.subspan(at_);
    auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    // The search stops at the end of the body, so a missing terminator is an error and not a read
    // into the next frame.
    if (nul == rest.end()) throw_malformed(what_);
    std::string s(rest.begin(), nul);
    // The extra one steps over the NUL, so an empty string still uses up a byte.
    at_ += s.size() + 1;
    return s;
  }
  Bytes rest() {
    // A copy, so the data stays valid after the decoder's buffer moves.
    Bytes b(body_.begin() + static_cast<std::ptrdiff_t>(at_), body_.end());
    at_ = body_.size();
    return b;
  }
  bool done() const { return at_ == body_.size(); }
  void finish() {
    // Leftover bytes are as much a sign of a misread message as missing ones.
    if (!done()) throw_malformed(what_);
  }

 private:
  void need(std::size_t n) {
    // Cannot wrap below zero, because at_ moves only after a successful check and so never passes
    // the size of the body.
    if (body_.size() - at_ < n) throw_malformed(what_);
  }
  std::span<const std::uint8_t> body_;
  const char* what_;
  std::size_t at_ = 0;
};

AuthRequest decode_auth(Reader& r) {
  AuthRequest req{AuthKind::Other};
  // Kept for every request, so that describe can show the number of a kind not known here.
  req.code = static_cast<std::uint32_t>(r.i32());
  switch (req.code) {
    case 0:
      req.kind = AuthKind::Ok;
      break;
    case 2:
      req.kind = AuthKind::KerberosV5;
      break;
    case 3:
      req.kind = AuthKind::CleartextPassword;
      break;
    case 5:
      req.kind = AuthKind::Md5Password;
      for (auto& b : req.salt) b = r.u8();
      break;
    case 10:
      req.kind = AuthKind::Sasl;
      // The list ends with an empty name, which is a lone zero byte. A body without it runs out
      // and is malformed.
      for (std::string name = r.cstring(); !name.empty(); name = r.cstring()) req.mechanisms.push_back(name);
      break;
    case 11:
      req.kind = AuthKind::SaslContinue;
      req.data = r.rest();
      break;
    case 12:
      req.kind = AuthKind::SaslFinal;
      req.data = r.rest();
      break;
    default:
      // Uses up the unknown remainder, since decode rejects a body that is not read to its end.
      r.rest();
      break;
  }
  return req;
}

std::vector<ServerField> decode_fields(Reader& r) {
  std::vector<ServerField> fields;
  // Each field is a code byte and a C string, and a zero in place of a code ends the list. Braces
  // evaluate their items from left to right, but code is already read before the string in any
  // case.
  for (std::uint8_t code = r.u8(); code != 0; code = r.u8())
    fields.push_back({static_cast<char>(code), r.cstring()});
  return fields;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Escapes only what would make the end of the quoted text ambiguous. Control characters pass
    // through as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void throw_malformed(const char* what) {
  throw PgError::codec(std::string("malformed ") + what + " message");
}

const char* kind_name(MessageKind kind) {
  // Indexed by the enum's value, so the names must stand in the order of MessageKind, and a new
  // kind needs its name at the same position. The literals live as long as the program, which lets
  // a Reader keep the pointer.
  static constexpr const char* names[] = {"Authentication",
                                          "ParameterStatus",
                                          "BackendKeyData",
                                          "ParseComplete",
                                          "CloseComplete",
                                          "BindComplete",
                                          "PortalSuspended",
                                          "CommandComplete",
                                          "EmptyQueryResponse",
                                          "ReadyForQuery",
                                          "ErrorResponse",
                                          "NoticeResponse",
                                          "NotificationResponse",
                                          "ParameterDescription",
                                          "RowDescription",
                                          "DataRow",
                                          "NoData",
                                          "CopyData",
                                          "CopyFail",
                                          "CopyDone",
                                          "CopyInResponse",
                                          "CopyOutResponse",
                                          "CopyBothResponse"};
  return names[static_cast<int>(kind)];
}

std::array<std::uint8_t, 8> encode_ssl_request() {
  // A length of 8 that counts itself, then 1234 and 5679 as 16-bit halves, in the place where a
  // startup message has its protocol version. Like that message it has no type byte.
  return {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
}

void encode_startup(Bytes& out, const std::vector<std::pair<std::string, std::string>>& parameters) {
  auto at = begin_message(out, 0);
  // Protocol version 3.0, with the major number in the upper 16 bits.
  put_i32(out, 3 << 16);
  for (const auto& [key, value] : parameters) {
    put_cstring(out, key, "startup parameter name");
    put_cstring(out, value, "startup parameter value");
  }
  // Ends the list where the next name would start. An empty parameter name would look the same to
  // the server and end the list early.
  put_u8(out, 0);
  end_message(out, at);
}

// The type 'p' is shared with the two SASL encoders below. The server tells them apart by the
// authentication request it sent last, so the caller must answer with the matching one.
void encode_password(Bytes& out, std::string_view password) {
  auto at = begin_message(out, 'p');
  put_cstring(out, password, "password");
  end_message(out, at);
}

void encode_sasl_initial_response(Bytes& out, std::string_view mechanism, std::string_view data) {
  auto at = begin_message(out, 'p');
  put_cstring(out, mechanism, "SASL mechanism");
  // The data carries its own length and may therefore hold NUL bytes, unlike the mechanism name
  // before it.
  put_i32(out, static_cast<std::int32_t>(data.size()));
  put_bytes(out, data);
  end_message(out, at);
}

void encode_sasl_response(Bytes& out, std::string_view data) {
  auto at = begin_message(out, 'p');
  // No inner length is needed, as the data fills the whole body.
  put_bytes(out, data);
  end_message(out, at);
}

// The simple query protocol, in which one text may hold several statements separated by
// semicolons.
void encode_query(Bytes& out, std::string_view sql) {
  auto at = begin_message(out, 'Q');
  put_cstring(out, sql, "query");
  end_message(out, at);
}

namespace {

// Parse and Bind of one text without parameters, on the unnamed statement and portal; every column as text.
void encode_parse_bind(Bytes& out, std::string_view sql) {
  auto at = begin_message(out, 'P');
  put_u8(out, 0);  // the unnamed statement
  put_cstring(out, sql, "query");
  out.insert(out.end(), {0, 0});  // no parameter types
  end_message(out, at);
  // The Parse message had to be closed first, because end_message measures up to the end of out.
  at = begin_message(out, 'B');
  put_u8(out, 0);                       // the unnamed portal
  put_u8(out, 0);                       // of the unnamed statement
  out.insert(out.end(), {0, 0, 0, 0});  // no parameter formats, no parameters
  out.insert(out.end(), {0, 0});        // no result formats: every column as text
  end_message(out, at);
}

// Runs the unnamed portal, so it has to come after a Bind that created it. With no row limit the
// server does not suspend the portal halfway.
void encode_execute(Bytes& out) {
  auto at = begin_message(out, 'E');
  put_u8(out, 0);
  put_i32(out, 0);  // every row
  end_message(out, at);
}

}  // namespace

// Adds no Sync, so several of these can go out as one batch. The caller has to finish with
// encode_sync, or encode_flush, to be sure of getting the replies. Without a Describe the rows
// come with no RowDescription.
void encode_execute_text(Bytes& out, std::string_view sql) {
  encode_parse_bind(out, sql);
  encode_execute(out);
}

// Unlike a simple query, Parse accepts a single statement, so the server rejects a text with two.
// The Sync at the end makes the server answer with ReadyForQuery, also after an error.
void encode_one_statement(Bytes& out, std::string_view sql) {
  encode_parse_bind(out, sql);
  auto at = begin_message(out, 'D');
  // Describes the portal, not the statement. It comes before Execute so that RowDescription, or
  // NoData, arrives ahead of the rows.
  put_u8(out, 'P');
  put_u8(out, 0);
  end_message(out, at);
  encode_execute(out);
  encode_sync(out);
}

// Asks the server to send the replies it is holding back, without ending the batch as Sync does.
void encode_flush(Bytes& out) {
  end_message(out, begin_message(out, 'H'));
}

// After an error the server skips messages until it reads a Sync, so each batch needs one to
// recover.
void encode_sync(Bytes& out) {
  end_message(out, begin_message(out, 'S'));
}

// Returns the free space after the unread bytes, which may be longer than asked for. The caller
// writes into it and reports the count with commit. Moving or growing the buffer invalidates the
// frames handed out earlier.
std::span<std::uint8_t> FrameDecoder::prepare(std::size_t at_least) {
  // With nothing unread, the whole buffer becomes free again without copying.
  if (begin_ == end_) begin_ = end_ = 0;
  std::size_t pending = end_ - begin_;
  if (buffer_.size() - end_ < at_least) {
    if (begin_ > 0) {
      // Moving the unread bytes to the front is tried before growing. The two ranges may overlap,
      // which memmove allows.
      std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
      begin_ = 0;
      end_ = pending;
    }
    // Grows with the bytes that actually arrive, never on the strength of a length the peer announced.
    if (buffer_.size() - end_ < at_least) buffer_.resize(std::max(buffer_.size() * 2, end_ + at_least));
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes) {
  // This may move the buffer, so bytes must not be a view into it.
  auto into = prepare(bytes.size());
  std::copy(bytes.begin(), bytes.end(), into.begin());
  commit(bytes.size());
}

std::optional<Frame> FrameDecoder::next() {
  std::size_t pending = end_ - begin_;
  // One type byte and four length bytes are needed before anything can be judged.
  if (pending < 5) return std::nullopt;
  const std::uint8_t* head = buffer_.data() + begin_;
  auto kind = kind_of(head[0]);
  // Thrown without moving begin_, so another call meets the same byte again. The connection cannot
  // go on after this.
  if (!kind) throw PgError::codec("unknown message type " + std::to_string(head[0]));
  std::int32_t length = read_i32(head + 1);
  // The length counts its own four bytes, so less than 4 is impossible. Negative values fail the
  // first test and never reach the cast.
  if (length < 4 || static_cast<std::size_t>(length) > kMaxLength)
    throw PgError::codec("invalid message length " + std::to_string(length));
  std::size_t frame = static_cast<std::size_t>(length) + 1;
  // Nothing has been consumed yet, so the next call starts at the same head once more bytes are
  // in.
  if (pending < frame) return std::nullopt;
  // ReadyForQuery arrives as 'Z', the length 5 and one status byte: the frame is 6 bytes long and
  // its body is 1.
  begin_ += frame;
  return Frame{*kind, {head + 5, frame - 5}};
}

BackendMessage decode(const Frame& frame) {
  const char* name = kind_name(frame.kind);
  Reader r(frame.body, name);
  BackendMessage m{frame.kind, std::monostate{}};
  switch (frame.kind) {
    case MessageKind::Authentication:
      m.payload = decode_auth(r);
      break;
    case MessageKind::ErrorResponse:
    case MessageKind::NoticeResponse:
      m.payload = decode_fields(r);
      break;
    case MessageKind::RowDescription: {
      std::int16_t count = r.i16();
      // Must come before the cast, which would turn a negative count into an enormous size.
      if (count < 0) throw_malformed(name);
      std::vector<FieldDescription> fields(static_cast<std::size_t>(count));
      for (auto& f : fields) {
        f.name = r.cstring();
        f.table_oid = static_cast<std::uint32_t>(r.i32());
        f.column = r.i16();
        f.type_oid = static_cast<std::uint32_t>(r.i32());
        f.type_size = r.i16();
        f.type_modifier = r.i32();
        f.format = r.i16();
      }
      m.payload = std::move(fields);
      break;
    }
    case MessageKind::CommandComplete:
      m.payload = r.cstring();
      break;
    case MessageKind::ReadyForQuery:
      // The transaction status: 'I' when idle, 'T' inside a transaction, 'E' inside a failed one.
      m.payload = r.u8();
      break;
    case MessageKind::NotificationResponse: {
      Notification n;
      n.process_id = r.i32();
      n.channel = r.cstring();
      n.payload = r.cstring();
      m.payload = std::move(n);
      break;
    }
    case MessageKind::CopyInResponse:
    case MessageKind::CopyOutResponse:
    case MessageKind::CopyBothResponse: {
      CopyResponse c;
      c.format = static_cast<std::int8_t>(r.u8());
      std::int16_t count = r.i16();
      if (count < 0) throw_malformed(name);
      for (std::int16_t i = 0; i < count; ++i) c.column_formats.push_back(r.i16());
      m.payload = std::move(c);
      break;
    }
    default:
      // The payload stays empty for these, DataRow included, so row values have to be taken from
      // the frame itself. The body is used up so that finish accepts it.
      r.rest();
      break;  // kinds this client never reads into fields
  }
  r.finish();
  return m;
}

// Leaves out the salt and the SASL data and shows only the kind, the offered mechanisms or the
// unknown code.
std::string describe(const AuthRequest& request) {
  switch (request.kind) {
    case AuthKind::Ok:
      return "Ok";
    case AuthKind::CleartextPassword:
      return "CleartextPassword";
    case AuthKind::KerberosV5:
      return "KerberosV5";
    case AuthKind::Md5Password:
      return "MD5Password";
    case AuthKind::Sasl: {
      std::string s = "SASL([";
      for (std::size_t i = 0; i < request.mechanisms.size(); ++i)
        s += (i ? ", " : "") + quoted(request.mechanisms[i]);
      return s + "])";
    }
    case AuthKind::SaslContinue:
      return "SASLContinue";
    case AuthKind::SaslFinal:
      return "SASLFinal";
    case AuthKind::Other:
      return "Unknown(" + std::to_string(request.code) + ")";
  }
  return "Unknown";
}

// Expects the payload that decode stores for the kind. For a message put together otherwise,
// std::get throws std::bad_variant_access.
std::string describe(const BackendMessage& m) {
  std::string s = kind_name(m.kind);
  switch (m.kind) {
    case MessageKind::Authentication:
      return s + "(" + describe(m.auth()) + ")";
    case MessageKind::ErrorResponse:
    case MessageKind::NoticeResponse:
      return s + " { " + format_server_error(m.fields()) + " }";
    case MessageKind::CommandComplete:
      return s + " { tag: " + quoted(m.tag()) + " }";
    case MessageKind::RowDescription:
      return s + " { columns: " + std::to_string(m.row_description().size()) + " }";
    case MessageKind::NotificationResponse: {
      const auto& n = std::get<Notification>(m.payload);
      return s + " { process_id: " + std::to_string(n.process_id) + ", channel: " + quoted(n.channel) +
             ", payload: " + quoted(n.payload) + " }";
    }
    case MessageKind::CopyInResponse:
    case MessageKind::CopyOutResponse:
    case MessageKind::CopyBothResponse: {
      const auto& c = std::get<CopyResponse>(m.payload);
      // The format is an 8-bit integer, and to_string prints it as a number where a stream would
      // print a character.
      return s + " { format: " + std::to_string(c.format) +
             ", columns: " + std::to_string(c.column_formats.size()) + " }";
    }
    case MessageKind::ReadyForQuery:
      return s + " { status: '" + std::string(1, static_cast<char>(std::get<std::uint8_t>(m.payload))) +
             "' }";
    default:
      return s;
  }
}

}  // namespace qx::pg
