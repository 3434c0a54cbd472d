-- RSA per call through the module, one round, and luaossl's pkey encrypting
-- under a public key loaded once from PEM (for context), in ns per call;
-- gen_keys as the median of several calls in the first round.
-- Usage: rsa.lua ROUND N E D   (the key pair to use), or rsa.lua key (prints
-- "N E D" of a fresh pair).  Prints "rsa OP CONTENDER NS" lines.
local vexan = require("vexan")

if arg[1] == "key" then
  print(vexan.gen_keys())
  return
end

local pkey = require("openssl.pkey")
local measure = require("measure")
local round, n, e, d = tonumber(arg[1]), arg[2], arg[3], arg[4]

if round == 1 then
  local times = {}
  for i = 1, 9 do
    local t0 = os.clock()
    vexan.gen_keys()
    times[i] = (os.clock() - t0) * 1e9
  end
  table.sort(times)
  print(("rsa gen vexan-median %.0f"):format(times[5]))
end

local plain = "a message of a typical size, forty bytes"
local c = vexan.encrypt(plain, n, e)
assert(vexan.decrypt(c, n, e, d) == plain)
local key = pkey.new({ type = "RSA", bits = 1024 })
local public = pkey.new(key:toPEM("public"))
assert(key:decrypt(public:encrypt(plain)) == plain)

print(("rsa enc vexan %.0f"):format(measure(function() return vexan.encrypt(plain, n, e) end)))
print(("rsa enc luaossl-pem %.0f"):format(measure(function() return public:encrypt(plain) end)))
print(("rsa dec vexan %.0f"):format(measure(function() return vexan.decrypt(c, n, e, d) end)))
