-- A tour of vexan: strings, RSA and files.
-- Run it with `make demo`, or: LUA_CPATH="build/?.so;;" lua5.1 examples/demo.lua
local vexan = require("vexan")

local key = "sixteen byte key" -- AES-128 takes exactly 16 key bytes

print("== AES-128-CBC over strings (hex text out, hex text in)")
local secret = "meet me at the usual place"
local hex = vexan.aes_enc(secret, key)
print("plaintext:  " .. secret)
print("ciphertext: " .. hex)
print("decrypted:  " .. vexan.aes_dec(hex, key))

print("\n== RSA-1024 with keys as hex text")
local n, e, d = vexan.gen_keys()
print("modulus n:  " .. n:sub(1, 32) .. "... (" .. #n .. " hex digits)")
print("exponent e: " .. e)
local sealed = vexan.encrypt("a short message", n, e)
print("encrypted:  " .. sealed:sub(1, 32) .. "... (" .. #sealed .. " hex digits)")
print("decrypted:  " .. vexan.decrypt(sealed, n, e, d))

print("\n== Files: the container format, key as a string or in a key file")
local dir = os.tmpname()
os.remove(dir)
os.execute("mkdir -p " .. dir)
local function write(path, data)
  local f = assert(io.open(path, "wb")); f:write(data); f:close()
end
local function read(path)
  local f = assert(io.open(path, "rb")); local data = f:read("*a"); f:close(); return data
end

local report = string.rep("line of a report\n", 100)
write(dir .. "/report.txt", report)
assert(vexan.aes_enc_file(dir .. "/report.txt", dir .. "/report.vxn", "1", key))
print(("encrypted %d bytes into a %d-byte container"):format(#report, #read(dir .. "/report.vxn")))
-- Decryption prints three diagnostic lines of its own.
assert(vexan.aes_dec_file(dir .. "/report.vxn", dir .. "/report.out", "1", key))
print("restored with the key string: " .. tostring(read(dir .. "/report.out") == report))

write(dir .. "/device.key", key)
assert(vexan.aes_enc_file(dir .. "/report.txt", dir .. "/report2.vxn", "0", dir .. "/device.key"))
assert(vexan.aes_dec_file(dir .. "/report2.vxn", dir .. "/report2.out", "0", dir .. "/device.key"))
print("restored with the key file:   " .. tostring(read(dir .. "/report2.out") == report))
print("same container either way:    " .. tostring(read(dir .. "/report.vxn") == read(dir .. "/report2.vxn")))

os.execute("rm -rf " .. dir)
