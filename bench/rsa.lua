-- RSA per call through the module, and luaossl's pkey encrypting under a
-- public key loaded once from PEM (for context), in ns per call; gen_keys as
-- the median of several calls. Prints "name value" lines, and the key as
-- "key N E D" for the native floor to use.
local vexan = require("vexan")
local pkey = require("openssl.pkey")

local BUDGET = tonumber(os.getenv("VEXAN_BENCH_SECONDS") or "0.15")
local REPS = tonumber(os.getenv("VEXAN_BENCH_REPS") or "5")

local function measure(f)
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

local times = {}
for i = 1, 9 do
  local t0 = os.clock()
  vexan.gen_keys()
  times[i] = (os.clock() - t0) * 1e9
end
table.sort(times)
print(("gen-keys-median %.0f"):format(times[5]))

local n, e, d = vexan.gen_keys()
local plain = "a message of a typical size, forty bytes"
local c = vexan.encrypt(plain, n, e)
assert(vexan.decrypt(c, n, e, d) == plain)
print(("vexan-enc %.0f"):format(measure(function() return vexan.encrypt(plain, n, e) end)))
print(("vexan-dec %.0f"):format(measure(function() return vexan.decrypt(c, n, e, d) end)))

local key = pkey.new({ type = "RSA", bits = 1024 })
local public = pkey.new(key:toPEM("public"))
assert(key:decrypt(public:encrypt(plain)) == plain)
print(("luaossl-enc-pem %.0f"):format(measure(function() return public:encrypt(plain) end)))
print(("key %s %s %s"):format(n, e, d))
