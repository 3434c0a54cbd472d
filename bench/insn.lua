-- The module's side of the instruction counts (bench/insn-mips.sh): one
-- call of OP on SIZE bytes to check it (and to leave nothing to a first
-- call), then CALLS more; the instructions of CALLS=0 are start-up.
-- Usage: insn.lua OP SIZE CALLS DIR N_HEX E_HEX D_HEX   (package.cpath
-- names the build holding vexan.so)
local vexan = require("vexan")

local op, size, calls, dir, n, e, d = arg[1], tonumber(arg[2]), tonumber(arg[3]), arg[4], arg[5], arg[6], arg[7]
local KEY = "0123456789abcdef"
local MESSAGE = "a message of a typical size, forty bytes"
local plain = string.rep("p", size)
local src, dst = dir .. "/plain." .. size, dir .. "/lua.vx." .. size

-- Each job makes its input (only the one run, so that nothing random is
-- left over in the difference) and gives the function, its arguments and
-- the result to check.
local jobs = {
  aes_enc = function() return vexan.aes_enc, { plain, KEY } end,
  aes_dec = function() return vexan.aes_dec, { vexan.aes_enc(plain, KEY), KEY }, plain end,
  file_enc = function() return vexan.aes_enc_file, { src, dst, "1", KEY } end,
  file_dec = function()
    assert(vexan.aes_enc_file(src, dst, "1", KEY))
    return vexan.aes_dec_file, { dst, dir .. "/lua.out." .. size, "1", KEY }
  end,
  rsa_enc = function() return vexan.encrypt, { MESSAGE, n, e } end,
  rsa_dec = function() return vexan.decrypt, { vexan.encrypt(MESSAGE, n, e), n, e, d }, MESSAGE end,
  box_seal = function() return require("vexan.box").seal, { plain, KEY } end,
  box_open = function()
    local box = require("vexan.box")
    return box.open, { box.seal(plain, KEY), KEY }, plain
  end,
  sign_verify = function()
    local box = require("vexan.box")
    local secret, public = box.sign_keygen()
    return box.verify, { plain, box.sign(plain, secret, "bench"), public }, true
  end,
}
local f, args, expected = assert(jobs[op], "no such job: " .. op)()
local result = f(unpack(args))
assert(result and (expected == nil or result == expected), op .. " failed")
-- The loop as a script would call: a local function, its arguments in
-- locals.
local a, b, c, x = unpack(args)
if #args == 2 then
  for _ = 1, calls do f(a, b) end
elseif #args == 3 then
  for _ = 1, calls do f(a, b, c) end
else
  for _ = 1, calls do f(a, b, c, x) end
end
-- For bench/insn_profile.py: where each object sits in memory.
local maps = os.getenv("VEXAN_INSN_MAPS")
if maps then
  local from, to = assert(io.open("/proc/self/maps")), assert(io.open(maps, "w"))
  to:write(from:read("*a"))
  from:close()
  to:close()
end
