-- String calls of one build, one round: aes_enc / aes_dec of the legacy
-- module and seal / open of vexan.box, in ns per call (LUA_CPATH picks the
-- build). Only the public functions, so that any commit can be measured.
-- Usage: compare.lua LUA_NAME WHO
-- Prints "str LUA OP SIZE WHO NS" lines.
local vexan = require("vexan")
local box = require("vexan.box")
local measure = require("measure")

local name, who = arg[1], arg[2]
local KEY = "0123456789abcdef"
for _, size in ipairs({ 16, 1024, 65536, 1048576 }) do
  local plain = string.rep("p", size)
  local hex = vexan.aes_enc(plain, KEY)
  local sealed = assert(box.seal(plain, KEY))
  assert(vexan.aes_dec(hex, KEY) == plain and box.open(sealed, KEY) == plain)
  local rows = {
    { "aes_enc", function() return vexan.aes_enc(plain, KEY) end },
    { "aes_dec", function() return vexan.aes_dec(hex, KEY) end },
    { "seal", function() return box.seal(plain, KEY) end },
    { "open", function() return box.open(sealed, KEY) end },
  }
  for _, r in ipairs(rows) do
    print(("str %s %s %d %s %.0f"):format(name, r[1], size, who, measure(r[2])))
  end
end
