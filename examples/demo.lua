-- A tour of vexan: the three jobs of a device (a configuration sealed and
-- opened into memory; logs sealed to a server's age key; an update signed
-- and checked), then the legacy formats (strings, RSA, the file container).
-- Where age and minisign are installed, they open and check what the
-- device wrote, as the server and the build machine would.
-- Run it with `make demo`, or: LUA_CPATH="build/?.so;;" lua5.1 examples/demo.lua
local box = require("vexan.box")
local vexan = require("vexan")

local dir = os.tmpname()
os.remove(dir)
os.execute("mkdir -p " .. dir)
local function write(path, data)
  local f = assert(io.open(path, "wb")); f:write(data); f:close()
end
local function read(path)
  local f = assert(io.open(path, "rb")); local data = f:read("*a"); f:close(); return data
end

print("== vexan.box: a configuration file, sealed (authenticated, a fresh salt each time)")
local config = "wifi_ssid=workshop\nwifi_psk=correct horse battery staple\n"
write(dir .. "/device.conf", config)
local device_key = box.new_key() -- 16 random bytes; vexan new-key -o FILE makes a key file
assert(box.seal_file(dir .. "/device.conf", dir .. "/device.conf.vxb", device_key))
os.remove(dir .. "/device.conf")
print(("sealed %d bytes into %d; the plaintext file is gone"):format(#config, #read(dir .. "/device.conf.vxb")))
-- Opened into memory: box.open takes the sealed bytes of a file as they are.
local opened = assert(box.open(read(dir .. "/device.conf.vxb"), device_key))
print("opened in memory: " .. tostring(opened == config) .. ", psk = " .. opened:match("wifi_psk=([^\n]*)"))
print("a wrong key:      " .. select(2, box.open(read(dir .. "/device.conf.vxb"), box.new_key())))
local tampered = read(dir .. "/device.conf.vxb")
tampered = tampered:sub(1, -2) .. string.char((tampered:byte(-1) + 1) % 256)
print("one byte changed: " .. select(2, box.open(tampered, device_key)))
local text = box.seal("any\0bytes", device_key) -- hex text by default, "bytes" for the bytes
print("as hex text:      " .. text:sub(1, 24) .. "... opens to " .. #box.open(text, device_key) .. " bytes")

local function have(program)
  return os.execute("command -v " .. program .. " >/dev/null 2>&1") == 0
end

print("\n== vexan.box: logs sealed to the server's age key; only its identity opens them")
-- On the server: age-keygen -o server.key (or vexan age-keygen); the device
-- holds only the recipient line.
local identity, recipient = box.age_keygen()
write(dir .. "/server.key", identity .. "\n")
local log = "boot ok\nwan up 10.0.0.2\n"
write(dir .. "/device.log", log)
assert(box.seal_file_to(dir .. "/device.log", dir .. "/device.log.age", { recipient }))
print(("sealed the log to %s..."):format(recipient:sub(1, 16)))
if have("age") then
  local p = assert(io.popen("age -d -i " .. dir .. "/server.key " .. dir .. "/device.log.age"))
  local by_age = p:read("*a")
  p:close()
  print("age -d opens it:  " .. tostring(assert(by_age == log)))
end
assert(box.open_file_with(dir .. "/device.log.age", dir .. "/device.log.out", identity))
print("the identity opens it: " .. tostring(read(dir .. "/device.log.out") == log))
print("another identity: " .. select(2, box.open_with(read(dir .. "/device.log.age"), (box.age_keygen()))))

print("\n== vexan.box: an update signed on the build machine, checked on the device")
local secret_key, public = box.sign_keygen() -- or: minisign -G -W, signify -G -n
local update = string.rep("firmware image\n", 64)
write(dir .. "/update.bin", update)
write(dir .. "/update.pub", public)
write(dir .. "/update.bin.minisig", assert(box.sign_file(dir .. "/update.bin", secret_key, "release 1.2")))
local ok, comment = assert(box.verify_file(dir .. "/update.bin", read(dir .. "/update.bin.minisig"), public))
print("signature checks: " .. tostring(ok) .. ", trusted comment: " .. comment)
if have("minisign") then
  local status = os.execute("minisign -Vq -p " .. dir .. "/update.pub -m " .. dir .. "/update.bin")
  print("minisign -V:      " .. tostring(assert(status == 0)))
end
write(dir .. "/update.bin", update .. "x")
print("a changed update: " .. select(2, box.verify_file(dir .. "/update.bin", read(dir .. "/update.bin.minisig"), public)))

local key = "sixteen byte key" -- AES-128 takes exactly 16 key bytes

print("\n== Legacy: AES-128-CBC over strings, the format other systems exchange (no authentication)")
local secret = "meet me at the usual place"
local hex = vexan.aes_enc(secret, key)
print("plaintext:  " .. secret)
print("ciphertext: " .. hex)
print("decrypted:  " .. vexan.aes_dec(hex, key))

print("\n== Legacy: RSA-1024 with keys as hex text")
local n, e, d = vexan.gen_keys()
print("modulus n:  " .. n:sub(1, 32) .. "... (" .. #n .. " hex digits)")
print("exponent e: " .. e)
local sealed = vexan.encrypt("a short message", n, e)
print("encrypted:  " .. sealed:sub(1, 32) .. "... (" .. #sealed .. " hex digits)")
print("decrypted:  " .. vexan.decrypt(sealed, n, e, d))

print("\n== Legacy files: the container format, key as a string or in a key file")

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
