#include "store/site_data.h"

namespace quorix::site {

// The stores only keep the connection; it is opened once the tables are sure to exist.
SiteData::SiteData(std::string_view conn_str, std::string exam_conn_str)
    : accounts(db_, exam_conn_str), reports(db_, exam_conn_str) {
  PrepareSiteTables(conn_str);
  db_.Open(conn_str);
}

}  // namespace quorix::site
