-- One timing of a contender, in ns per call: the number of calls is found
-- by doubling until a batch takes a measurable time, then one batch of about
-- VEXAN_BENCH_SECONDS of CPU is timed. Each run of a bench script is one
-- round; bench/run.sh runs the rounds, interleaving the contenders of every
-- row, and keeps each contender's best.
local BATCH = tonumber(os.getenv("VEXAN_BENCH_SECONDS") or "0.02")

return function(f)
  local n, spent = 1, nil
  repeat
    if spent then n = n * 2 end
    local t0 = os.clock()
    for _ = 1, n do f() end
    spent = os.clock() - t0
  until spent > BATCH / 8
  n = math.max(1, math.floor(n * BATCH / spent))
  local t0 = os.clock()
  for _ = 1, n do f() end
  return (os.clock() - t0) / n * 1e9
end
