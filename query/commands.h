#pragma once

#include <span>
#include <string>
#include <string_view>

#include "query/dialect.h"

namespace qx::query {

// The SQL text commands, with their arguments already decoded. Each answers its reply as compact JSON text or
// throws QueryError, whose what() is the error text to answer. `db` is a connection kind's name; a name with
// no dialect throws QueryError of kind UnknownKind (the command layer refuses such names before this).

// A JSON string: the text laid out by the formatter.
std::string format_command(std::string_view sql);

// A JSON string: every statement in canonical one-line form followed by ";", joined by line feeds; the text
// unchanged when it holds no statement; the formatter's one-line layout when it does not parse.
std::string minify_command(std::string_view db, std::string_view sql);

// A JSON array of {"startLine","startColumn","endLine","endColumn"}. Throws QueryError when the text does not
// tokenize; the command's error value is then JSON null, not the text. `modes` are the session's, where the
// text is for an open connection.
std::string statements_position_command(std::string_view db, std::string_view sql, TextModes modes = {});

// true or false: whether every statement only reads (true for no statements, false when it does not parse).
std::string statement_readonly_command(std::string_view db, std::string_view sql, TextModes modes = {});

// {"table":…,"suggest":…}
std::string ddl_type_command(std::string_view db, std::span<const std::string> sqls);

// The same results as values.
std::string minify_sql(Dialect dialect, std::string_view sql);
bool statement_readonly(Dialect dialect, std::string_view sql, TextModes modes = {});

}  // namespace qx::query
