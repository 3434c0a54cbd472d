-- Small-file calls from Lua, one round: aes_enc_file of a plaintext and
-- aes_dec_file of its container, in ns per call.
-- Usage: files.lua LUA_NAME DIR OUT SIZE...   (DIR holds plain.SIZE)
-- Appends "file OP SIZE vexan-LUA NS" lines to the file OUT: decryption
-- prints diagnostic lines of its own on standard output.
local vexan = require("vexan")
local measure = require("measure")

local name, dir = arg[1], arg[2]
local out = assert(io.open(arg[3], "a"))
local KEY = "0123456789abcdef"
for i = 4, #arg do
  local size = arg[i]
  local plain, enc, back = dir .. "/plain." .. size, dir .. "/lua.vx." .. size, dir .. "/lua.out." .. size
  assert(vexan.aes_enc_file(plain, enc, "1", KEY) and vexan.aes_dec_file(enc, back, "1", KEY))
  local e = measure(function() return vexan.aes_enc_file(plain, enc, "1", KEY) end)
  local d = measure(function() return vexan.aes_dec_file(enc, back, "1", KEY) end)
  out:write(("file enc %s vexan-%s %.0f\nfile dec %s vexan-%s %.0f\n"):format(size, name, e, size, name, d))
end
out:close()
