-- RSA per call through the module, and luaossl's pkey encrypting under a
-- public key loaded once from PEM (for context), in ns per call; gen_keys as
-- the median of several calls. Prints "name value" lines, and the key as
-- "key N E D" for the native floor to use.
local vexan = require("vexan")
local pkey = require("openssl.pkey")

local measure = require("measure")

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
