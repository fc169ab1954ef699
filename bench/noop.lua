-- bench/noop.lua: the no-op run's summary in the same one-line form as bench/intake.lua.
done = function(summary, latency, requests)
  io.write(string.format("requests=%d errors=%d duration_us=%d p50_us=%d p99_us=%d\n",
    summary.requests, summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout, summary.duration,
    latency:percentile(50), latency:percentile(99)))
end
