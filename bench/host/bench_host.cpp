// The host that bench/host/run.sh loads: the site's pages, and a page that writes
// one line, the measure of what the host itself costs per request.
#include "pages/pages.h"
#include "quorix-host/http_host.h"

namespace {

void RegisterBenchPages(quorix::host::PageRegistry& pages) {
  quorix::site::RegisterPages(pages);
  pages.Add("/bench/Line.asp", [](quorix::host::Page& page) { page.Write("one line\n"); });
}

}  // namespace

int main(int argc, char** argv) { return quorix::host::HostMain(argc, argv, &RegisterBenchPages); }
