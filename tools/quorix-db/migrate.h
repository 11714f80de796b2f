#pragma once

#include <iosfwd>
#include <string>

namespace quorix::tools {

// Copies a SQLite site into the PostgreSQL database that `uri` names: DIR/main.db
// with all its tables, views and indexes (the site's own tables too) into the
// database, and every DIR/papers/PaperN.mdb into the schema paperN. Each database
// goes over in one transaction: its tables are created from its own definitions
// (through PostgresSchemaSql), its rows copied with their keys, its key sequences set
// after the largest key, and the row count of every table compared before the
// commit; a difference or an error rolls that database back and raises Error.
// Writes a line per table to `report`.
void MigrateSite(const std::string& dir, const std::string& uri, std::ostream& report);

}  // namespace quorix::tools
