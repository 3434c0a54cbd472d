-- Sealed strings per call, one round: vexan.box against the luaossl binding
-- doing the same AEAD with its cipher object, as a script would write it: a
-- random nonce, the tag, and the hex text by hand.
-- Usage: box.lua LUA_NAME ROUND
-- Prints "box LUA DIR SIZE CONTENDER NS" lines.
local box = require("vexan.box")
local cipher = require("openssl.cipher")
local rand = require("openssl.rand")
local measure = require("measure")
local hex_text = require("hex_text")

local name, round = arg[1], tonumber(arg[2])
local KEY = "0123456789abcdef"
-- ChaCha20-Poly1305 takes a 32-byte key; the peer is given one directly
-- (vexan derives its own per message).
local KEY32 = KEY .. KEY
local SIZES = { 16, 1024, 65536, 1048576 }

local tohex, fromhex = hex_text.tohex, hex_text.fromhex

local function ossl_seal(plain)
  local nonce = rand.bytes(12)
  local c = cipher.new("chacha20-poly1305")
  c:encrypt(KEY32, nonce)
  local ct = c:update(plain) .. c:final()
  return tohex(nonce .. ct .. c:getTag(16))
end

local function ossl_open(text)
  local bin = fromhex(text)
  local c = cipher.new("chacha20-poly1305")
  c:decrypt(KEY32, bin:sub(1, 12))
  c:setTag(bin:sub(-16))
  local p = c:update(bin:sub(13, -17))
  local fin = c:final()
  if not fin then return nil end
  return p .. fin
end

for _, size in ipairs(SIZES) do
  local plain = string.rep("p", size)
  local sealed, peer = box.seal(plain, KEY), ossl_seal(plain)
  assert(box.open(sealed, KEY) == plain and ossl_open(peer) == plain)
  local rows = {
    { "seal", "vexan", function() return box.seal(plain, KEY) end },
    { "seal", "luaossl", function() return ossl_seal(plain) end },
    { "open", "vexan", function() return box.open(sealed, KEY) end },
    { "open", "luaossl", function() return ossl_open(peer) end },
  }
  -- The order of the contenders alternates from round to round.
  if round % 2 == 0 then rows[1], rows[2], rows[3], rows[4] = rows[2], rows[1], rows[4], rows[3] end
  for _, r in ipairs(rows) do
    print(("box %s %s %d %s %.0f"):format(name, r[1], size, r[2], measure(r[3])))
  end
end
