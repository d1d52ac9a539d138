// The status, handles and the replies of OpenSession, CloseOperation and CloseSession, and the exception
// body.

#include "engines/databricks/tcli_messages.h"
#include "engines/databricks/tcli_read.h"

namespace qx::engines::tcli {

using detail::read_fields;
using detail::read_list;

// Fields are matched by id, so they may arrive in any order, and an absent one leaves its member
// as TStatus initialises it. The lambda returns true only once it has consumed the value; false
// reports an id it read nothing for.
TStatus read_status(thrift::Reader& r) {
  TStatus s;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        s.status_code = r.i32();
        return true;
      case 2:
        // The 4 is the fewest bytes one element can take: even an empty string carries its
        // four-byte length.
        s.info_messages = read_list<std::string>(r, 4, [&] { return r.text(); });
        return true;
      case 3:
        s.sql_state = r.text();
        return true;
      case 4:
        s.error_code = r.i32();
        return true;
      case 5:
        s.error_message = r.text();
        return true;
      case 6:
        s.display_message = r.text();
        return true;
      default:
        return false;
    }
  });
  return s;
}

// Both parts are read with binary() rather than text(), because they are opaque bytes that
// write_handle_identifier sends back unchanged.
THandleIdentifier read_handle_identifier(thrift::Reader& r) {
  THandleIdentifier h;
  read_fields(r, [&](std::int16_t id) {
    if (id == 1) {
      h.guid = r.binary();
    } else if (id == 2) {
      h.secret = r.binary();
    } else {
      return false;
    }
    return true;
  });
  return h;
}

namespace {

TSessionHandle read_session_handle(thrift::Reader& r) {
  TSessionHandle h;
  read_fields(r, [&](std::int16_t id) {
    if (id != 1) return false;
    h.session_id = read_handle_identifier(r);
    return true;
  });
  return h;
}

TextMap read_text_map(thrift::Reader& r) {
  TextMap m;
  // The 8 is the smallest entry, two empty strings of four length bytes each.
  const std::size_t n = r.map_begin(8);
  for (std::size_t i = 0; i < n; ++i) {
    // The key needs its own statement: two reads inside one call's arguments could run in either
    // order and swap key and value. A repeated key keeps its last value.
    std::string key = r.text();
    m.insert_or_assign(std::move(key), r.text());
  }
  return m;
}

}  // namespace

TOpenSessionResp read_open_session_resp(thrift::Reader& r) {
  TOpenSessionResp o;
  read_fields(r, [&](std::int16_t id) {
    switch (id) {
      case 1:
        o.status = read_status(r);
        return true;
      case 2:
        o.server_protocol_version = r.i32();
        return true;
      case 3:
        o.session_handle = read_session_handle(r);
        return true;
      case 4:
        o.configuration = read_text_map(r);
        return true;
      default:
        return false;
    }
  });
  return o;
}

TCloseResp read_close_resp(thrift::Reader& r) {
  TCloseResp c;
  read_fields(r, [&](std::int16_t id) {
    if (id != 1) return false;
    c.status = read_status(r);
    return true;
  });
  return c;
}

// Returns an empty string when the body has no field 1.
std::string read_exception_message(thrift::Reader& r) {
  std::string message;
  read_fields(r, [&](std::int16_t id) {
    if (id != 1) return false;
    message = r.text();
    return true;
  });
  return message;
}

}  // namespace qx::engines::tcli
