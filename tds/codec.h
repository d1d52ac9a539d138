#pragma once

// Sans-I/O codec of TDS 7.4: requests to packets, packets to messages, and a response message's tokens.
// No sockets, clocks or threads. Every length the server sends is checked against the bytes received
// before anything is allocated for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "tds/error.h"
#include "tds/types.h"

namespace qx::tds {

using qx::Bytes;

// ---- packets ----

enum class PacketType : std::uint8_t {
  SqlBatch = 0x01,
  Rpc = 0x03,
  TabularResult = 0x04,
  Attention = 0x06,
  Login7 = 0x10,
  Sspi = 0x11,
  PreLogin = 0x12
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::uint8_t kStatusEom = 0x01;
// The size both sides use until the login has negotiated another, and the largest a server may choose.
inline constexpr std::size_t kInitialPacketSize = 4096;
inline constexpr std::size_t kMaxPacketSize = 32767;

// Appends `payload` as packets of at most `packet_size` bytes, the last one marked end-of-message.
void encode_packets(Bytes& out, PacketType type, std::span<const std::uint8_t> payload,
                    std::size_t packet_size);

struct PacketHeader {
  std::uint8_t type;
  std::uint8_t status;
  std::uint16_t length;  // with the header
  bool last() const { return (status & kStatusEom) != 0; }
};

// Throws TdsError Protocol for a length below the header's own or above `limit`.
PacketHeader decode_header(std::span<const std::uint8_t> header, std::size_t limit);

// ---- requests ----

// PRELOGIN options: version, encryption, an empty instance name, thread id and no MARS.
Bytes encode_prelogin(std::uint8_t encryption);
// The ENCRYPTION option of a PRELOGIN answer. Throws TdsError Protocol when the answer is malformed.
std::uint8_t decode_prelogin_encryption(std::span<const std::uint8_t> payload);

enum Encryption : std::uint8_t {
  EncryptOff = 0,
  EncryptOn = 1,
  EncryptNotSupported = 2,
  EncryptRequired = 3
};

struct Login7 {
  std::uint32_t packet_size = kInitialPacketSize;
  std::string host_name;
  std::string user;
  std::string password;  // scrambled on the wire
  std::string app_name;
  std::string server_name;
  std::string library = "Quarnetix";
  std::string database;
  bool readonly_intent = false;
  Bytes sspi;  // integrated authentication: the first token; then user and password are empty
};
Bytes encode_login7(const Login7& login);

// ALL_HEADERS with the transaction descriptor, then the text as UTF-16. Throws TdsError Utf8.
Bytes encode_sql_batch(std::string_view sql, std::uint64_t transaction);
// sp_executesql (procedure id 10) with the text as statement and an empty parameter declaration.
Bytes encode_execute_sql(std::string_view sql, std::uint64_t transaction);

// ---- response tokens ----

struct ColumnInfo {
  std::string name;
  TypeInfo type;
};

struct ColMetadata {
  std::vector<ColumnInfo> columns;
};
struct RowToken {
  std::vector<Cell> cells;
};
struct Done {
  std::uint8_t token;  // DONE, DONEPROC or DONEINPROC
  std::uint16_t status;
  std::uint64_t count;
  bool more() const { return (status & 0x0001) != 0; }
  bool error() const { return (status & 0x0002) != 0; }
  bool has_count() const { return (status & 0x0010) != 0; }
};
struct MessageToken {
  bool error;  // ERROR, else INFO
  ServerMessage message;
};
struct EnvChange {
  std::uint8_t type;
  std::string new_value;     // the text types
  Bytes new_bytes;           // collation (7) and transaction (8..12) types
  std::string routing_host;  // type 20
  std::uint16_t routing_port = 0;
};
struct LoginAck {
  std::uint8_t interface_type;
  std::uint32_t tds_version;
  std::string program;
};
struct ReturnStatus {
  std::int32_t value;
};
struct ReturnValue {
  std::string name;
  Cell value;
};
struct Order {
  std::vector<std::uint16_t> columns;
};
struct Sspi {
  Bytes token;
};

using Token = std::variant<ColMetadata, RowToken, Done, MessageToken, EnvChange, LoginAck, ReturnStatus,
                           ReturnValue, Order, Sspi>;

// Reads tokens out of one response message as its packets arrive. The parser keeps the last column
// metadata, which rows refer to.
class TokenParser {
 public:
  // Appends a packet's payload; `last` when it ended the message.
  void feed(std::span<const std::uint8_t> bytes, bool last);
  // The next complete token, or nullopt when more bytes are needed. At the end of the message, nullopt
  // means the message is done; a token cut off there, an unknown token or type, or an impossible length
  // throws TdsError Protocol.
  std::optional<Token> next();
  bool done() const { return last_ && at_ == buffer_.size(); }
  // Starts a new message; the column metadata is kept only within one.
  void reset();
  const std::vector<ColumnInfo>& columns() const { return columns_; }

 private:
  // Below this many bytes a cut-off token is tried again at every packet.
  static constexpr std::size_t kReparseFloor = 8192;

  Bytes buffer_;
  std::size_t at_ = 0;
  std::size_t want_ = 0;  // the buffer size a cut-off token needs at least before it is tried again
  bool last_ = false;
  std::vector<ColumnInfo> columns_;
};

}  // namespace qx::tds
