-- String AES per call: vexan against the luaossl binding (binary output),
-- luaossl plus the hex conversion a script would write, in ns per call.
-- Prints one line per size and direction: name size vexan luaossl luaossl+hex
local vexan = require("vexan")
local cipher = require("openssl.cipher")

local KEY = "0123456789abcdef"
local IV = "7305918264dfabce"
local SIZES = { 16, 1024, 65536, 1048576 }
local measure = require("measure")

local function tohex(s)
  return (s:gsub(".", function(c) return string.format("%02X", c:byte()) end))
end
local function fromhex(h)
  return (h:gsub("%x%x", function(p) return string.char(tonumber(p, 16)) end))
end

local function ossl(data, encrypt)
  local c = cipher.new("aes-128-cbc")
  if encrypt then c:encrypt(KEY, IV, false) else c:decrypt(KEY, IV, false) end
  return c:update(data) .. c:final()
end

for _, size in ipairs(SIZES) do
  local plain = string.rep("p", size)
  local hex = vexan.aes_enc(plain, KEY)
  local bin = fromhex(hex)
  assert(ossl(plain, true) == bin and tohex(ossl(plain, true)) == hex)
  assert(vexan.aes_dec(hex, KEY) == plain and ossl(bin, false) == plain)
  print(("enc %d %.0f %.0f %.0f"):format(size,
    measure(function() return vexan.aes_enc(plain, KEY) end),
    measure(function() return ossl(plain, true) end),
    measure(function() return tohex(ossl(plain, true)) end)))
  print(("dec %d %.0f %.0f %.0f"):format(size,
    measure(function() return vexan.aes_dec(hex, KEY) end),
    measure(function() return ossl(bin, false) end),
    measure(function() return ossl(fromhex(hex), false) end)))
end
