-- Best time per call in ns over VEXAN_BENCH_REPS batches, each sized to take
-- about VEXAN_BENCH_SECONDS / 4 seconds of CPU.
local BUDGET = tonumber(os.getenv("VEXAN_BENCH_SECONDS") or "0.15")
local REPS = tonumber(os.getenv("VEXAN_BENCH_REPS") or "5")

return function(f)
  local n = 1
  while true do
    local t0 = os.clock()
    for _ = 1, n do f() end
    if os.clock() - t0 > BUDGET / 4 then break end
    n = n * 2
  end
  local best = math.huge
  for _ = 1, REPS do
    local t0 = os.clock()
    for _ = 1, n do f() end
    best = math.min(best, (os.clock() - t0) / n)
  end
  return best * 1e9
end
