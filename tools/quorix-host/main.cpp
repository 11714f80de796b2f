// quorix-host: serves the site's pages and static files over HTTP.
#include "pages/pages.h"
#include "quorix-host/http_host.h"

int main(int argc, char** argv) {
  return quorix::host::HostMain(argc, argv, &quorix::site::RegisterPages);
}
