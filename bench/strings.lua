-- String AES per call, one round: vexan against the luaossl binding (binary
-- output) and, in the first round only (it is slow and only context),
-- luaossl plus the hex conversion a script would write.
-- Usage: strings.lua LUA_NAME ROUND
-- Prints "str LUA DIR SIZE CONTENDER NS" lines.
local vexan = require("vexan")
local cipher = require("openssl.cipher")
local measure = require("measure")
local hex_text = require("hex_text")

local name, round = arg[1], tonumber(arg[2])
local KEY = "0123456789abcdef"
local IV = "7305918264dfabce"
local SIZES = { 16, 1024, 65536, 1048576 }

local tohex, fromhex = hex_text.tohex, hex_text.fromhex

local function ossl(data, encrypt)
  local c = cipher.new("aes-128-cbc")
  if encrypt then c:encrypt(KEY, IV, false) else c:decrypt(KEY, IV, false) end
  return c:update(data) .. c:final()
end

local function row(dir, size, contenders)
  for _, c in ipairs(contenders) do
    print(("str %s %s %d %s %.0f"):format(name, dir, size, c[1], measure(c[2])))
  end
end

for _, size in ipairs(SIZES) do
  local plain = string.rep("p", size)
  local hex = vexan.aes_enc(plain, KEY)
  local bin = fromhex(hex)
  if round == 1 then
    assert(ossl(plain, true) == bin and tohex(ossl(plain, true)) == hex)
    assert(vexan.aes_dec(hex, KEY) == plain and ossl(bin, false) == plain)
  end
  local enc = {
    { "vexan", function() return vexan.aes_enc(plain, KEY) end },
    { "luaossl", function() return ossl(plain, true) end },
  }
  local dec = {
    { "vexan", function() return vexan.aes_dec(hex, KEY) end },
    { "luaossl", function() return ossl(bin, false) end },
  }
  if round == 1 then
    enc[3] = { "luaossl+hex", function() return tohex(ossl(plain, true)) end }
    dec[3] = { "luaossl+hex", function() return ossl(fromhex(hex), false) end }
  end
  -- The order of the contenders alternates from round to round.
  if round % 2 == 0 then enc[1], enc[2], dec[1], dec[2] = enc[2], enc[1], dec[2], dec[1] end
  row("enc", size, enc)
  row("dec", size, dec)
end
