#pragma once
// How a console reply is shown: the program's model of one reply (RawValue), its plain view and its
// structured debug text.

#include <string>
#include <utility>
#include <vector>

#include "kv/redis/resp.h"
#include "kv/values.h"
#include "support/byte_buffer.h"

namespace qx::kv::redis {

struct RawValue {
  enum class Kind : std::uint8_t {
    Ok,
    Nil,
    Int,
    String,
    Double,
    Boolean,
    List,
    Set,
    Map,
    Attribute,
    VerbatimString,
    BigNumber,
    Push,
    ServerError
  };
  Kind kind = Kind::Nil;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string text;             // String, BigNumber, ServerError; VerbatimString's text; Push's kind
  std::string format;           // VerbatimString
  std::vector<RawValue> items;  // List, Set, Push data; Attribute: the data alone
  std::vector<std::pair<RawValue, RawValue>> pairs;  // Map, Attribute's attributes
};

// The conversions take their value whole: a reply of a million items is moved from one form to the next,
// its texts never copied, instead of being held twice.
RawValue to_raw_value(RespValue reply);
// The structured text; never fails ("Failed to serialize RawValue: ExceededRecursionLimit" past 128 levels).
std::string raw_value_debug_text(const RawValue& value);
// The plain view; throws KvError "ERROR: Invalid subtype: \n{debug}" for a nested value it cannot show.
RedisResponse response_view(RawValue value);
// The whole reply held as bytes.
RespValue whole_reply(const WireBytes& wire);
// Whether a reply held as bytes is a list or set with items, read element by element below.
bool is_long_list(const WireBytes& wire);
// The view of a list or set reply held as bytes, as a RedisResponse's JSON form, written as its elements are
// read again one at a time: the reply is never held as a tree, nor its view as a list of texts. Throws as
// response_view.
std::string written_list_view(const WireBytes& wire);
// The structured text of a reply held as bytes (raw_value_debug_text, as UTF-8), a long list's made item by
// item straight into the buffer it is handed on in: the text is held once, never copied or quoted.
ByteBuffer raw_reply_text(const WireBytes& wire);
// One text for a scalar value (a stream field's value); throws as response_view.
std::string reply_item_text(RawValue value);

// Numbers as shown: shortest text that reads back, positional; `debug` adds ".0" to whole numbers.
std::string double_text(double v, bool debug);

}  // namespace qx::kv::redis
