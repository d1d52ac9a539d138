// Writes one 5-column query result of N rows twice: as the core's compact encoding (the
// `sql_query` reply) and as JSON text of the same rows, for the pages' decoding benchmark.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "result/encode.h"

using namespace qx::result;

namespace {

void json_string(std::string& out, const std::string& s) {
  out += '"';
  out += s;  // the generated texts need no escaping
  out += '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROWS OUT.bin OUT.json\n", argv[0]);
    return 2;
  }
  const long rows = std::strtol(argv[1], nullptr, 10);
  QueryResult r;
  r.columns = {{"id", "INTEGER"}, {"name", "TEXT"}, {"score", "REAL"}, {"email", "TEXT"}, {"note", "TEXT"}};
  r.rows.reserve(rows);
  std::string json =
      R"({"columns":[{"name":"id","datatype":"INTEGER"},{"name":"name","datatype":"TEXT"},)"
      R"({"name":"score","datatype":"REAL"},{"name":"email","datatype":"TEXT"},{"name":"note","datatype":"TEXT"}],"rows":[)";
  for (long i = 0; i < rows; ++i) {
    std::string name = "user " + std::to_string(i);
    std::string email = "user" + std::to_string(i) + "@example.org";
    double score = static_cast<double>(i % 1000) / 7.0;
    Row row{SqlValue{std::int64_t(i)}, SqlValue{name}, SqlValue{score}, SqlValue{email},
            i % 3 == 0 ? SqlValue{} : SqlValue{std::string("note for row ") + std::to_string(i)}};
    if (i) json += ',';
    json += '[' + std::to_string(i) + ',';
    json_string(json, name);
    char num[32];
    std::snprintf(num, sizeof num, ",%.17g,", score);
    json += num;
    json_string(json, email);
    json += ',';
    if (i % 3 == 0)
      json += "null";
    else
      json_string(json, std::get<std::string>(row[4].v));
    json += ']';
    r.rows.push_back(std::move(row));
  }
  json += R"(],"rows_affected":null,"duration":0})";
  auto doc = encode_query_document(r);
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), doc.size());
  std::ofstream(argv[3], std::ios::binary) << json;
  std::printf("%ld rows: %zu bytes encoded, %zu bytes of JSON\n", rows, doc.size(), json.size());
}
