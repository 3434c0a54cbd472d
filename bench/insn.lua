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

-- Each job: the function and its arguments, and the result to check.
local jobs = {
  aes_enc = { vexan.aes_enc, { plain, KEY } },
  aes_dec = { vexan.aes_dec, { vexan.aes_enc(plain, KEY), KEY }, plain },
  file_enc = { vexan.aes_enc_file, { src, dst, "1", KEY } },
  file_dec = { vexan.aes_dec_file, { dst, dir .. "/lua.out." .. size, "1", KEY } },
  rsa_enc = { vexan.encrypt, { MESSAGE, n, e } },
  rsa_dec = { vexan.decrypt, { vexan.encrypt(MESSAGE, n, e), n, e, d }, MESSAGE },
  -- The sealed mode's rows go here, from its module, once the build has it.
}
local job = assert(jobs[op], "no such job: " .. op)
if op == "file_dec" then assert(vexan.aes_enc_file(src, dst, "1", KEY)) end
local f, args = job[1], job[2]
local result = f(unpack(args))
assert(result and (job[3] == nil or result == job[3]), op .. " failed")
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
