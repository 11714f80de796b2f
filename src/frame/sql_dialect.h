// The library's query texts and schema scripts, rewritten for one database engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorix::dialect {

enum class Engine { kSqlite, kPostgres };

struct TranslatedQuery {
  std::string sql;
  std::size_t parameters = 0;  // the "?" placeholders found
};

// Outside quoted texts and comments: "[Name]" becomes the bare name (PostgreSQL then
// folds it to lower case, as the tables were created), "#date#" becomes a quoted
// timestamp, "Select Top N ..." becomes "Select ... LIMIT N", and on PostgreSQL every
// "?" becomes "$1", "$2", ... in order.
TranslatedQuery TranslateQuery(std::string_view sql, Engine engine);

// The ASCII letters of a name in lower case: how PostgreSQL folds an unquoted name.
std::string FoldName(std::string_view name);

// PostgreSQL answers a name as folded ("paper_id"); the library and the sites write
// them mixed ("Paper_Id"). The mixed-case names of the built-in schemas and of every
// script translated by PostgresSchemaSql are remembered, and a folded name that one of
// them folds to is given back in that spelling; any other name stays as it is.
void LearnSpellings(std::string_view schema_sql);
std::string Spelling(std::string_view folded_name);

}  // namespace quorix::dialect
