-- Prints one line that run.sh reads: requests per second, median and 99th percentile
-- latency in milliseconds, and the failed requests (socket errors and statuses >= 400).
function done(summary, latency, requests)
  local errors = summary.errors
  local failed = errors.connect + errors.read + errors.write + errors.status + errors.timeout
  io.write(string.format("RESULT rps=%.0f p50=%.3f p99=%.3f requests=%d failed=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.requests, failed))
end
