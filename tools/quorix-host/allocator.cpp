// jemalloc's settings for the host, read when it starts (MALLOC_CONF still overrides
// them): a few arenas, each thread with its own cache in front of them, and freed pages
// handed back to the system by jemalloc's own thread within two seconds, so that a
// crowd's high water does not stay with the host.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): jemalloc's name
const char* malloc_conf = "narenas:8,background_thread:true,dirty_decay_ms:2000,muzzy_decay_ms:0";
}
