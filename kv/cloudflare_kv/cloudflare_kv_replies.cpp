/*
 * Tells the JSON reader how each Workers KV reply maps to its struct. A record of fixed shape
 * returns a table that pairs member names with fields and says which must be present; GetValues
 * has data for member names and so brings its own read and write. The records nest: GetResponse
 * leads through GetResultRecord to GetValues, whose entries are GetData.
 */
#include "kv/cloudflare_kv/cloudflare_kv_replies.h"

#include "json/members.h"
#include "kv/json_forms.h"

namespace qx::json {

using namespace kv::cloudflare;

const RecordDesc<ApiNamespace>& Describe<ApiNamespace>::record() {
  using F = Fields<ApiNamespace>;
  // Built on the first call and shared by later ones. A title that is missing or null leaves
  // nullopt.
  static const RecordDesc<ApiNamespace> d{
      "struct NameSpace",
      "struct NameSpace with 2 elements",
      {F::required<&ApiNamespace::id>("id"), F::optional<&ApiNamespace::title>("title")}};
  return d;
}

const RecordDesc<NamespacesResponse>& Describe<NamespacesResponse>::record() {
  using F = Fields<NamespacesResponse>;
  // Paging details of the reply are not in the table, so the listing has to find its last page by
  // counting entries.
  static const RecordDesc<NamespacesResponse> d{"struct NameSpacesResponse",
                                                "struct NameSpacesResponse with 1 element",
                                                {F::required<&NamespacesResponse::result>("result")}};
  return d;
}

const RecordDesc<DeleteResult>& Describe<DeleteResult>::record() {
  static const RecordDesc<DeleteResult> d{"struct DeleteResult", "struct DeleteResult with 0 elements", {}};
  return d;
}

const RecordDesc<GetData>& Describe<GetData>::record() {
  using F = Fields<GetData>;
  // A value of null or 5 is refused, as the field is a plain string. An expiration of -1 or 1e3
  // fails too, since it must be an unsigned integer.
  static const RecordDesc<GetData> d{
      "struct GetData",
      "struct GetData with 3 elements",
      {F::required<&GetData::value>("value"), F::optional<&GetData::metadata>("metadata"),
       F::optional<&GetData::expiration>("expiration")}};
  return d;
}

const RecordDesc<GetResultRecord>& Describe<GetResultRecord>::record() {
  using F = Fields<GetResultRecord>;
  static const RecordDesc<GetResultRecord> d{"struct GetResult",
                                             "struct GetResult with 1 element",
                                             {F::required<&GetResultRecord::values>("values")}};
  return d;
}

const RecordDesc<GetResponse>& Describe<GetResponse>::record() {
  using F = Fields<GetResponse>;
  static const RecordDesc<GetResponse> d{"struct GetResponse",
                                         "struct GetResponse with 1 element",
                                         {F::required<&GetResponse::result>("result")}};
  return d;
}

const RecordDesc<KeyItem>& Describe<KeyItem>::record() {
  using F = Fields<KeyItem>;
  static const RecordDesc<KeyItem> d{
      "struct KeyItem", "struct KeyItem with 1 element", {F::required<&KeyItem::name>("name")}};
  return d;
}

const RecordDesc<KeyInfo>& Describe<KeyInfo>::record() {
  using F = Fields<KeyInfo>;
  // The cursor is required, so a reply without one fails instead of passing for the last page.
  static const RecordDesc<KeyInfo> d{
      "struct KeyInfo", "struct KeyInfo with 1 element", {F::required<&KeyInfo::cursor>("cursor")}};
  return d;
}

const RecordDesc<KeysResponse>& Describe<KeysResponse>::record() {
  using F = Fields<KeysResponse>;
  static const RecordDesc<KeysResponse> d{
      "struct KeysResponse",
      "struct KeysResponse with 2 elements",
      {F::required<&KeysResponse::result>("result"), F::required<&KeysResponse::result_info>("result_info")}};
  return d;
}

GetValues Describe<GetValues>::read(Source& s) {
  GetValues out;
  // The callback must consume the one value that follows its key, or the reader would lose its
  // place. A null becomes an entry holding nullopt, which get tells apart from a name that is not
  // there.
  read_members(s, "a map",
               [&](std::string key) { out.entries[std::move(key)] = read_value<std::optional<GetData>>(s); });
  return out;
}

void Describe<GetValues>::write(Writer& w, const GetValues& v) {
  w.begin_object();
  // Names come out in the map's sorted order, not in the order they were read.
  for (const auto& [name, entry] : v.entries) {
    w.key(name);
    write_value(w, entry);
  }
  w.end_object();
}

}  // namespace qx::json
