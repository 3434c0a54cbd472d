local h = require("helpers")
local NOT_SEALED = "not sealed (neither the sealed bytes nor their hex text)"
local box = require("vexan.box")
local vexan = require("vexan")

local KEY = "sealed key 16 by"
local OTHER = "another key, 16."
local SEG, TAG, HEADER = 65536, 16, 56
local WHOLE = SEG + TAG

-- Bytes of every value, zero bytes included.
local function bytes(n, seed)
  local t = {}
  for i = 1, n do t[i] = string.char((i * 7 + (seed or 0)) % 256) end
  return table.concat(t)
end

local function sealed_len(n)
  return HEADER + n + TAG * math.max(1, math.ceil(n / SEG))
end

-- The independent model of the format (tests/model), run on files.
local MODEL = "/usr/bin/python3 " .. h.q(os.getenv("VEXAN_MODEL") or "../model/sealed_model.py")
local have_model = select(2, h.tool(MODEL:match("^%S+") .. " -c 'import Cryptodome' 2>/dev/null"))
local function model(mode, key, context, src, dst)
  local out, ok = h.tool(MODEL .. " " .. mode .. " " .. h.tohex(key) .. " '" .. h.tohex(context or "") .. "' "
    .. h.q(src) .. " " .. h.q(dst))
  return ok, (out or ""):gsub("\n$", "")
end

describe("box strings", function()
  it("round-trips any bytes at the segment edges, as upper-case hex of the documented length", function()
    for _, n in ipairs({ 0, 1, 15, 16, 17, SEG - 1, SEG, SEG + 1, 2 * SEG, 3 * SEG + 5 }) do
      local plain = bytes(n)
      local text = box.seal(plain, KEY)
      assert.equal(2 * sealed_len(n), #text, n)
      assert.truthy(text:match("^[0-9A-F]*$"), n)
      assert.is_true(box.open(text, KEY) == plain, n)
      assert.is_true(box.open(text:lower(), KEY) == plain, n)
    end
  end)

  it("seals equal plaintexts differently, and opens each", function()
    local a, b = box.seal("same", KEY), box.seal("same", KEY)
    assert.are_not.equal(a, b)
    assert.equal("same", box.open(a, KEY))
    assert.equal("same", box.open(b, KEY))
  end)

  it("binds the context: another one, or none, is a wrong key", function()
    local text = box.seal("secret", KEY, "purpose A")
    assert.equal("secret", box.open(text, KEY, "purpose A"))
    for _, ctx in ipairs({ "purpose B", "", "purpose A\0" }) do
      local plain, reason = box.open(text, KEY, ctx)
      assert.is_nil(plain)
      assert.equal("wrong key", reason)
    end
    assert.is_nil(box.open(box.seal("x", KEY), KEY, "purpose A"))
    local plain, reason = box.open(text, OTHER, "purpose A")
    assert.is_nil(plain)
    assert.equal("wrong key", reason)
  end)

  it("raises for keys that are not 16 bytes and for arguments of the wrong type", function()
    local calls = {
      { "empty key", function() box.seal("x", "") end },
      { "15 bytes", function() box.seal("x", KEY:sub(1, 15)) end },
      { "17 bytes", function() box.open("00", KEY .. "x") end },
      { "file, short key", function() box.seal_file("/nonexistent", "/nonexistent", "k") end },
      { "no key", function() box.seal("x") end },
      { "table plaintext", function() box.seal({}, KEY) end },
      { "table context", function() box.open("00", KEY, {}) end },
    }
    for _, c in ipairs(calls) do assert.is_false(pcall(c[2]), c[1]) end
  end)

  it("names the function in every argument error, however it is called", function()
    local IDENTITIES = "age identity (AGE-SECRET-KEY-1...), an identity file's text or a list expected"
    local calls = {
      { "seal", 2, "key of 16 bytes or 32 hex digits expected, got 15; box.new_key() makes one", { "x", KEY:sub(1, 15) } },
      { "seal", 1, "string expected, got table", { {}, KEY } },
      { "seal", 4, '"hex" or "bytes" expected', { "x", KEY, nil, "raw" } },
      { "open", 3, "string expected, got table", { "00", KEY, {} } },
      { "seal_file", 3, "key of 16 bytes or 32 hex digits expected, got 1; box.new_key() makes one", { "a", "b", "k" } },
      { "open_file", 2, "string expected, got nil", { "a" } },
      { "seal_to", 2, "age recipient (age1...) or a list of them expected", { "x", "age1nope" } },
      { "seal_file_to", 3, "age recipient (age1...) or a list of them expected", { "a", "b", {} } },
      { "open_with", 2, IDENTITIES, { "x", { 1 } } },
      { "open_file_with", 3, IDENTITIES, { "a", "b", "AGE-SECRET-KEY-1" } },
      { "seal_with_passphrase", 2, "passphrase expected, not an empty string", { "x", "" } },
      { "seal_with_passphrase", 3, "work factor of 1 to 30 expected", { "x", "pw", 10.5 } },
      { "seal_with_passphrase", 3, "work factor of 1 to 30 expected", { "x", "pw", 0 } },
      { "open_with_passphrase", 3, "work factor of 1 to 30 expected", { "x", "pw", 31 } },
      { "open_with_passphrase", 3, "number expected, got table", { "x", "pw", {} } },
      { "sign_file", 1, "string expected, got nil", {} },
      { "verify_file", 3, "string expected, got nil", { "a", "b" } },
    }
    for _, c in ipairs(calls) do
      -- Through pcall and a local: Lua itself cannot name the function then.
      local f = box[c[1]]
      local ok, err = pcall(f, (table.unpack or unpack)(c[4], 1, 4))
      assert.is_false(ok)
      assert.equal("bad argument #" .. c[2] .. " to 'vexan.box." .. c[1] .. "' (" .. c[3] .. ")", err)
    end
  end)

  it("takes the key as 16 bytes or as 32 hex digits and one line end, as the tool does", function()
    local hex = h.tohex(KEY)
    local sealed = box.seal("keyed", KEY)
    -- Each row: the key as given, and whether it is taken.
    local rows = {
      { "upper-case digits", hex:upper(), true },
      { "lower-case digits", hex:lower(), true },
      { "a newline after them, as vexan new-key > FILE writes it", hex .. "\n", true },
      { "a CR LF after them", hex .. "\r\n", true },
      { "31 digits", hex:sub(1, 31), false },
      { "33 digits", hex .. "0", false },
      { "two newlines", hex .. "\n\n", false },
      { "a space after them", hex .. " ", false },
      { "a newline before them", "\n" .. hex, false },
      { "a digit that is not hex", "g" .. hex:sub(2), false },
      { "a zero byte after them", hex .. "\0", false },
    }
    for _, row in ipairs(rows) do
      local key = row[2]
      if row[3] then
        assert.equal("keyed", box.open(sealed, key), row[1])
        assert.equal("keyed", box.open(box.seal("keyed", key), KEY), row[1])
      else
        local ok, err = pcall(box.open, sealed, key)
        assert.is_false(ok, row[1])
        assert.equal("bad argument #2 to 'vexan.box.open' (key of 16 bytes or 32 hex digits expected, got "
          .. #key .. "; box.new_key() makes one)", err, row[1])
      end
    end
    -- 16 bytes that happen to be hex digits are the key bytes themselves.
    local digits = "0123456789abcdef"
    assert.equal("wrong key", select(2, box.open(box.seal("x", h.fromhex(digits .. digits)), digits)))
    -- The key files of the tool's new-key and of openssl rand -hex 16 open
    -- what the tool sealed with them, in a file or from memory.
    local tool = os.getenv("VEXAN_TOOL")
    if not tool then return end
    local dir = h.tmpdir()
    h.write(dir .. "/plain", "by the tool\n")
    local makers = { tool .. " new-key > new.key", "openssl rand -hex 16 > new.key" }
    for _, make in ipairs(makers) do
      os.remove(dir .. "/new.key")
      assert.is_true(select(2, h.run("cd " .. h.q(dir) .. " && " .. make)), make)
      assert.is_true(select(2, h.run("cd " .. h.q(dir) .. " && " .. tool .. " seal plain s --key-file new.key")), make)
      local key = h.read(dir .. "/new.key")
      assert.equal(33, #key, make)
      assert.equal("by the tool\n", box.open(h.read(dir .. "/s"), key), make)
      os.remove(dir .. "/back")
      assert.is_true(box.open_file(dir .. "/s", dir .. "/back", key), make)
      assert.equal("by the tool\n", h.read(dir .. "/back"), make)
    end
    h.cleanup(dir)
  end)

  it("opens the sealed bytes as it opens their hex text, and seals to either", function()
    local text = box.seal("any\0bytes", KEY)
    local raw = box.seal("any\0bytes", KEY, nil, "bytes")
    assert.equal("VXBOX\26", raw:sub(1, 6))
    assert.equal(#text, 2 * #raw)
    for _, form in ipairs({ text, text:lower(), raw, h.fromhex(text), box.seal("any\0bytes", KEY, "", "hex") }) do
      assert.equal("any\0bytes", box.open(form, KEY))
    end
    local ctx = box.seal("x", KEY, "ctx", "bytes")
    assert.equal("x", box.open(ctx, KEY, "ctx"))
    assert.equal("wrong key", select(2, box.open(ctx, KEY)))
  end)

  it("shares its files with the vexan tool, either way and in either form", function()
    local tool = os.getenv("VEXAN_TOOL")
    if not tool then return end
    local dir = h.tmpdir()
    local plain = bytes(70000, 5)
    h.write(dir .. "/plain", plain)
    h.write(dir .. "/key", KEY)
    local function run_tool(args) return select(2, h.run("cd " .. h.q(dir) .. " && " .. tool .. " " .. args)) end
    -- What the tool seals, Lua opens from memory.
    assert.is_true(run_tool("seal plain s --key-file key"))
    assert.is_true(box.open(h.read(dir .. "/s"), KEY) == plain)
    -- What Lua seals, as text or bytes, the tool opens.
    h.write(dir .. "/t", box.seal(plain, KEY))
    h.write(dir .. "/b", box.seal(plain, KEY, nil, "bytes"))
    for _, f in ipairs({ "t", "b" }) do
      os.remove(dir .. "/back")
      assert.is_true(run_tool("open " .. f .. " back --key-file key"), f)
      assert.is_true(h.read(dir .. "/back") == plain, f)
    end
    h.cleanup(dir)
  end)

  it("gives new keys of 16 random bytes", function()
    local a, b = box.new_key(), box.new_key()
    assert.equal(16, #a)
    assert.are_not.equal(a, b)
  end)

  it("tells what is not sealed", function()
    local rows = {
      { "empty", "" },
      { "odd length", box.seal("x", KEY) .. "0" },
      { "not hex", "ZZ" .. box.seal("x", KEY):sub(3) },
      { "legacy ciphertext", vexan.aes_enc("legacy text", KEY) },
      { "a prefix of the magic", "565842" },
    }
    for _, r in ipairs(rows) do
      local plain, reason = box.open(r[2], KEY)
      assert.is_nil(plain, r[1])
      assert.equal(NOT_SEALED, reason, r[1])
    end
  end)
end)

-- The tampering classes, each on the bytes of a three-segment message;
-- the string and the file function must give the same reason.
describe("box tampering", function()
  local dir, plain, sealed, sealed_hex
  setup(function()
    dir = h.tmpdir()
    plain = bytes(2 * SEG + 100, 3)
    sealed_hex = box.seal(plain, KEY)
    sealed = h.fromhex(sealed_hex)
  end)
  teardown(function() h.cleanup(dir) end)

  local function seg(i) return sealed:sub(HEADER + i * WHOLE + 1, HEADER + (i + 1) * WHOLE) end
  local function head() return sealed:sub(1, HEADER) end
  local function flip(s, at) -- at counts from 1
    return s:sub(1, at - 1) .. string.char((s:byte(at) + 0x55) % 256) .. s:sub(at + 1)
  end
  -- The hex text of flip(sealed, at), without encoding the whole message
  -- again for each byte (minutes under an emulated Lua).
  local function flipped_hex(at)
    return sealed_hex:sub(1, 2 * at - 2) .. h.tohex(flip(sealed:sub(at, at), 1)) .. sealed_hex:sub(2 * at + 1)
  end

  local function expect(name, data, reason)
    local got, why = box.open(h.tohex(data), KEY)
    assert.is_nil(got, name)
    assert.equal(reason, why, name)
    h.write(dir .. "/in", data)
    h.write(dir .. "/kept", "kept")
    local ok, fwhy = box.open_file(dir .. "/in", dir .. "/kept", KEY)
    assert.is_nil(ok, name)
    assert.equal(reason, fwhy, name)
    assert.equal("kept", h.read(dir .. "/kept"), name)
    os.remove(dir .. "/new")
    assert.is_nil(box.open_file(dir .. "/in", dir .. "/new", KEY), name)
    assert.is_false(h.exists(dir .. "/new"), name)
  end

  it("reports each header byte changed by what it held", function()
    for at = 1, HEADER do
      local reason = at <= 6 and NOT_SEALED or at <= 8 and "a sealed format this version does not know"
        or "wrong key"
      local got, why = box.open(flipped_hex(at), KEY)
      assert.is_nil(got, at)
      assert.equal(reason, why, "header byte " .. at)
    end
    expect("salt changed", flip(sealed, 9), "wrong key")
    expect("MAC changed", flip(sealed, HEADER), "wrong key")
  end)

  it("reports sampled body bytes changed as damaged or forged", function()
    local edges = { HEADER + 1, HEADER + SEG, HEADER + SEG + 1, HEADER + WHOLE, HEADER + WHOLE + 1, #sealed - TAG,
      #sealed }
    for at = HEADER + 1, #sealed, 4099 do edges[#edges + 1] = at end
    for _, at in ipairs(edges) do
      local got, why = box.open(flipped_hex(at), KEY)
      assert.is_nil(got, at)
      assert.equal("damaged or forged", why, "body byte " .. at)
    end
    expect("a body byte", flip(sealed, HEADER + WHOLE + 7), "damaged or forged")
  end)

  local rows = {
    { "first segment dropped", function() return head() .. seg(1) .. seg(2) end, "damaged or forged" },
    { "middle segment dropped", function() return head() .. seg(0) .. seg(2) end, "damaged or forged" },
    { "last segment dropped", function() return head() .. seg(0) .. seg(1) end, "cut short" },
    { "segment duplicated", function() return head() .. seg(0) .. seg(0) .. seg(1) .. seg(2) end, "damaged or forged" },
    { "segments swapped", function() return head() .. seg(1) .. seg(0) .. seg(2) end, "damaged or forged" },
    { "last segment duplicated", function() return sealed .. seg(2) end, "damaged or forged" },
    { "segment appended", function() return sealed .. seg(0) end, "damaged or forged" },
    { "one byte appended", function() return sealed .. "\0" end, "damaged or forged" },
    { "header alone", function() return head() end, "cut short" },
    { "cut inside the header", function() return sealed:sub(1, 30) end, "cut short" },
    { "cut after magic and version", function() return sealed:sub(1, 7) end, "cut short" },
    { "cut inside the magic", function() return sealed:sub(1, 5) end, NOT_SEALED },
    { "cut after the first segment", function() return head() .. seg(0) end, "cut short" },
    { "cut 5 bytes into a segment", function() return head() .. seg(0) .. seg(1):sub(1, 5) end, "cut short" },
    { "cut inside a segment", function() return head() .. seg(0) .. seg(1):sub(1, 1000) end, "damaged or forged" },
    { "cut inside the last tag", function() return sealed:sub(1, -2) end, "damaged or forged" },
    { "another message's header", function() return h.fromhex(box.seal(plain, KEY)):sub(1, HEADER) .. seg(0)
      .. seg(1) .. seg(2) end, "damaged or forged" },
  }
  for _, r in ipairs(rows) do
    it("fails safely when the " .. r[1], function() expect(r[1], r[2](), r[3]) end)
  end

  it("tells a legacy container from a sealed file, both ways", function()
    h.write(dir .. "/plain", plain)
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/legacy.vxn", "1", KEY))
    expect("legacy container", h.read(dir .. "/legacy.vxn"),
      "a legacy container, not sealed: decrypt it with vexan decrypt-file (vexan.aes_dec_file in Lua)")
    h.write(dir .. "/sealed", sealed)
    os.remove(dir .. "/out")
    local out = h.run("cd " .. h.q(dir) .. " && " .. h.LUA .. " -e " .. h.q("package.cpath = "
      .. string.format("%q", h.CPATH) .. "; print(require('vexan').aes_dec_file('sealed', 'out', '1', "
      .. string.format("%q", KEY) .. "))"))
    assert.truthy(out:match("magic number is error!"), out)
    assert.is_false(h.exists(dir .. "/out"))
  end)

  it("moves the last flag only with the key: wrong flags fail", function()
    if not have_model then return end
    -- The model writes, under the key, messages whose flags lie.
    local text = "import sys; sys.path.insert(0, %q); import sealed_model as m\n"
    local script = dir .. "/flags.py"
    local f = assert(io.open(script, "w"))
    f:write(text:format((os.getenv("VEXAN_MODEL") or "../model/sealed_model.py"):gsub("/[^/]*$", "")))
    f:write([[
from Cryptodome.Cipher import ChaCha20_Poly1305
key, plain, flags, out = bytes.fromhex(sys.argv[1]), open(sys.argv[2], "rb").read(), sys.argv[3], sys.argv[4]
salt = bytes(16)
payload, hk = m.keys(key, salt, b"")
head = m.MAGIC + b"\x01\x00" + salt
parts = [head, m.hmac256(hk, head)]
for i, fl in enumerate(flags):
    c = ChaCha20_Poly1305.new(key=payload, nonce=m.nonce(i, fl == "1"))
    ct, tag = c.encrypt_and_digest(plain[i * m.SEGMENT:(i + 1) * m.SEGMENT])
    parts += [ct, tag]
open(out, "wb").write(b"".join(parts))
]])
    f:close()
    h.write(dir .. "/plain3", bytes(3 * SEG))
    local cases = {
      { "110", "damaged or forged" }, -- the flag on an earlier segment
      { "000", "cut short" }, -- no segment flagged: the end is missing
      { "011", "damaged or forged" },
    }
    for _, c in ipairs(cases) do
      assert.is_true(select(2, h.tool("/usr/bin/python3 " .. h.q(script) .. " " .. h.tohex(KEY) .. " "
        .. h.q(dir .. "/plain3") .. " " .. c[1] .. " " .. h.q(dir .. "/lying"))), c[1])
      expect("flags " .. c[1], h.read(dir .. "/lying"), c[2])
    end
    h.tool("/usr/bin/python3 " .. h.q(script) .. " " .. h.tohex(KEY) .. " " .. h.q(dir .. "/plain3")
      .. " 001 " .. h.q(dir .. "/honest"))
    assert.is_true(box.open(h.tohex(h.read(dir .. "/honest")), KEY) == h.read(dir .. "/plain3"))
  end)
end)

describe("box files", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("round-trips files at the segment edges, in the bytes of the string form", function()
    for _, n in ipairs({ 0, 1, SEG - 1, SEG, SEG + 1, 2 * SEG, 5 * SEG + 77 }) do
      local plain = bytes(n, 1)
      h.write(dir .. "/plain", plain)
      assert.is_true(box.seal_file(dir .. "/plain", dir .. "/sealed", KEY), n)
      local sealed = h.read(dir .. "/sealed")
      assert.equal(sealed_len(n), #sealed, n)
      assert.is_true(box.open(h.tohex(sealed), KEY) == plain, n)
      assert.is_true(box.open_file(dir .. "/sealed", dir .. "/back", KEY), n)
      assert.is_true(h.read(dir .. "/back") == plain, n)
    end
  end)

  it("seals a file onto itself and opens it back in place", function()
    local plain = bytes(2 * SEG + 3, 2)
    h.write(dir .. "/f", plain)
    assert.is_true(box.seal_file(dir .. "/f", dir .. "/f", KEY))
    assert.equal(sealed_len(#plain), #h.read(dir .. "/f"))
    assert.is_true(box.open_file(dir .. "/f", dir .. "/f", KEY))
    assert.is_true(h.read(dir .. "/f") == plain)
    -- A failure leaves it sealed.
    assert.is_true(box.seal_file(dir .. "/f", dir .. "/f", KEY))
    local sealed = h.read(dir .. "/f")
    assert.is_nil(box.open_file(dir .. "/f", dir .. "/f", OTHER))
    assert.is_true(h.read(dir .. "/f") == sealed)
  end)

  it("fails on a wrong key, writing nothing", function()
    h.write(dir .. "/plain", "file body")
    assert.is_true(box.seal_file(dir .. "/plain", dir .. "/sealed", KEY))
    local ok, reason = box.open_file(dir .. "/sealed", dir .. "/back", OTHER)
    assert.is_nil(ok)
    assert.equal("wrong key", reason)
    assert.is_false(h.exists(dir .. "/back"))
  end)

  it("names the file that failed", function()
    local ok, reason = box.seal_file(dir .. "/missing", dir .. "/out", KEY)
    assert.is_nil(ok)
    assert.equal("source " .. dir .. "/missing: No such file or directory", reason)
    h.write(dir .. "/plain", "x")
    ok, reason = box.seal_file(dir .. "/plain", dir .. "/no/such/dir/out", KEY)
    assert.is_nil(ok)
    assert.equal("destination " .. dir .. "/no/such/dir/out: No such file or directory", reason)
  end)

  local function call(args, prefix)
    local script = "package.cpath = " .. string.format("%q", h.CPATH) .. "; local box = require('vexan.box')"
      .. "; local ok, why = box." .. args .. "; io.stderr:write(tostring(ok), ' ', tostring(why))"
    local out = h.run("cd " .. h.q(dir) .. " && " .. prefix .. h.LUA .. " -e " .. h.q(script) .. " 2>&1 >/dev/null")
    return out
  end

  it("seals from a pipe and a FIFO and opens from a pipe to a pipe", function()
    local plain = bytes(3 * SEG + 11, 5)
    h.write(dir .. "/plain", plain)
    local key = string.format("%q", KEY)
    assert.equal("true nil", call("seal_file('/dev/stdin', 'a', " .. key .. ")", "cat plain | "))
    assert.equal("true nil", call("seal_file('fifo', 'b', " .. key .. ")", "mkfifo fifo && { cat plain > fifo & } && "))
    for _, name in ipairs({ "a", "b" }) do
      assert.is_true(box.open_file(dir .. "/" .. name, dir .. "/back", KEY), name)
      assert.is_true(h.read(dir .. "/back") == plain, name)
    end
    local _, ok = h.run("cd " .. h.q(dir) .. " && cat a | " .. h.LUA .. " -e " .. h.q("package.cpath = "
      .. string.format("%q", h.CPATH) .. "; assert(require('vexan.box').open_file('/dev/stdin', '/dev/stdout', "
      .. key .. "))") .. " | cat > piped")
    assert.is_true(ok)
    assert.is_true(h.read(dir .. "/piped") == plain)
  end)

  it("reports a cut pipe as cut short", function()
    h.write(dir .. "/plain", bytes(2 * SEG + 1))
    assert.is_true(box.seal_file(dir .. "/plain", dir .. "/sealed", KEY))
    assert.equal("nil cut short", call("open_file('/dev/stdin', 'out', " .. string.format("%q", KEY) .. ")",
      "head -c " .. (HEADER + WHOLE) .. " sealed | "))
    assert.is_false(h.exists(dir .. "/out"))
  end)

  it("seals and opens a 1 GiB sparse file", function()
    -- Minutes under emulation or valgrind.
    if h.LUA:match("qemu") or (os.getenv("LD_PRELOAD") or ""):match("vgpreload") then return end
    local src = dir .. "/sparse"
    assert.is_true(h.run("truncate -s 1G " .. h.q(src)) ~= nil)
    assert.is_true(box.seal_file(src, dir .. "/sealed", KEY))
    local size = h.run("stat -c %s " .. h.q(dir .. "/sealed"))
    assert.equal(string.format("%d\n", sealed_len(1073741824)), size)
    os.remove(src)
    assert.is_true(box.open_file(dir .. "/sealed", dir .. "/back", KEY))
    os.remove(dir .. "/sealed")
    local _, same = h.run("cmp -s -n 1073741824 /dev/zero " .. h.q(dir .. "/back") .. " && test "
      .. "$(stat -c %s " .. h.q(dir .. "/back") .. ") = 1073741824")
    assert.is_true(same)
  end)
end)

describe("box reference", function()
  it("opens the committed reference, as a string and as a file", function()
    local fixtures = assert(os.getenv("VEXAN_FIXTURES"), "VEXAN_FIXTURES names tests/fixtures")
    local key, plain = h.read(fixtures .. "/reference.key"), h.read(fixtures .. "/reference.txt")
    assert.is_true(box.open(h.tohex(h.read(fixtures .. "/reference.vxb")), key) == plain)
    local dir = h.tmpdir()
    assert.is_true(box.open_file(fixtures .. "/reference.vxb", dir .. "/out", key))
    assert.is_true(h.read(dir .. "/out") == plain)
    h.cleanup(dir)
  end)
end)

describe("box against the independent model", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  local sizes = { 0, 1, SEG - 1, SEG, SEG + 1, 2 * SEG + 9 }

  it("opens what the model seals, strings and files", function()
    assert.is_true(have_model, "python3-pycryptodome is missing (scripts/install-deps)")
    for _, n in ipairs(sizes) do
      local plain = bytes(n, 9)
      h.write(dir .. "/plain", plain)
      assert.is_true(model("seal", KEY, "ctx", dir .. "/plain", dir .. "/m.ctx"), n)
      assert.is_true(box.open(h.tohex(h.read(dir .. "/m.ctx")), KEY, "ctx") == plain, n)
      assert.is_true(model("seal", KEY, "", dir .. "/plain", dir .. "/m"), n)
      assert.is_true(box.open_file(dir .. "/m", dir .. "/back", KEY), n)
      assert.is_true(h.read(dir .. "/back") == plain, n)
    end
  end)

  it("has the model open what it seals, and agree on failures", function()
    assert.is_true(have_model, "python3-pycryptodome is missing (scripts/install-deps)")
    for _, n in ipairs(sizes) do
      local plain = bytes(n, 11)
      h.write(dir .. "/plain", plain)
      h.write(dir .. "/s.ctx", h.fromhex(box.seal(plain, KEY, "ctx")))
      assert.is_true(model("open", KEY, "ctx", dir .. "/s.ctx", dir .. "/back"), n)
      assert.is_true(h.read(dir .. "/back") == plain, n)
      assert.is_true(box.seal_file(dir .. "/plain", dir .. "/s", KEY), n)
      assert.is_true(model("open", KEY, "", dir .. "/s", dir .. "/back"), n)
      assert.is_true(h.read(dir .. "/back") == plain, n)
    end
    local sealed = h.read(dir .. "/s")
    local rows = {
      { "wrong key", OTHER, sealed },
      { "cut short", KEY, sealed:sub(1, HEADER + WHOLE) },
      { "damaged or forged", KEY, sealed:sub(1, -2) },
      { NOT_SEALED, KEY, "plain" },
    }
    for _, r in ipairs(rows) do
      h.write(dir .. "/bad", r[3])
      local ok, reason = model("open", r[2], "", dir .. "/bad", dir .. "/none")
      assert.is_false(ok, r[1])
      assert.equal(r[1], reason)
      local _, why = box.open(h.tohex(r[3]), r[2])
      assert.equal(r[1], why)
    end
  end)
end)
