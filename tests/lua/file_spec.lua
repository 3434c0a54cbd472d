local h = require("helpers")
local vexan = require("vexan")

local KEY = "file key 16 byte"

local function be32(n)
  n = n % 2 ^ 32
  return string.char(math.floor(n / 2 ^ 24) % 256, math.floor(n / 2 ^ 16) % 256,
    math.floor(n / 2 ^ 8) % 256, n % 256)
end

local function header(len, magic)
  return be32(len) .. (magic or "\0\0\172\172") .. string.rep("\0", 120)
end

-- The container as the format defines it, built from the openssl tool's
-- ciphertext of the zero-filled plaintext.
local function model(plain, key, dir)
  return header(#plain) .. h.openssl_aes(plain, key, dir)
end

-- Bytes of every value, zero included, ending in zero bytes.
local function plaintext(n)
  local t = {}
  for i = 1, n do t[i] = string.char((i * 7) % 256) end
  if n >= 2 then t[n - 1], t[n] = "\0", "\0" end
  return table.concat(t)
end

local function nothing(...) return select("#", ...) == 0 end

describe("file container", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  for _, n in ipairs({ 0, 1, 15, 16, 17, 32767, 32768, 32769, 3 * 1048576 + 5 }) do
    it("matches the format and restores the plaintext, " .. n .. " bytes", function()
      local plain = plaintext(n)
      local src, enc, dec = dir .. "/plain", dir .. "/enc", dir .. "/dec"
      h.write(src, plain)
      assert.equal(KEY, vexan.aes_enc_file(src, enc, "1", KEY))
      local got = h.read(enc)
      assert.equal(128 + math.ceil(n / 16) * 16, #got)
      assert.is_true(got == model(plain, KEY, dir), "container differs from the model")
      assert.equal(KEY, vexan.aes_dec_file(enc, dec, "1", KEY))
      assert.is_true(h.read(dec) == plain, "plaintext not restored")
    end)
  end

  it("takes the key from a key file: its first 16 bytes, a shorter one zero-completed", function()
    local plain = plaintext(100)
    h.write(dir .. "/plain", plain)
    local rows = {
      { KEY .. "trailing bytes ignored", KEY },
      { "short", "short" .. string.rep("\0", 11) },
      { "", string.rep("\0", 16) },
    }
    for _, row in ipairs(rows) do
      h.write(dir .. "/key", row[1])
      assert.equal(dir .. "/key", vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "0", dir .. "/key"))
      assert.is_true(h.read(dir .. "/enc") == model(plain, row[2], dir), row[1])
      assert.truthy(vexan.aes_dec_file(dir .. "/enc", dir .. "/dec", "0", dir .. "/key"))
      assert.is_true(h.read(dir .. "/dec") == plain, row[1])
    end
    -- A FIFO that delivers the key in two pieces: the whole key is read.
    local fifo = dir .. "/key-fifo"
    assert.truthy(h.run("mkfifo " .. h.q(fifo)))
    assert.truthy(h.run("sh -c " .. h.q("exec >" .. h.q(fifo) .. "; printf 'file ke'; sleep 1; printf 'y 16 byte'")
      .. " >/dev/null 2>&1 </dev/null & true"))
    assert.equal(fifo, vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "0", fifo))
    assert.is_true(h.read(dir .. "/enc") == model(plain, KEY, dir), "the key from a FIFO written in two pieces")
  end)

  it("completes a short key string with zeros, as the key file does", function()
    h.write(dir .. "/plain", "abc")
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", "short"))
    assert.equal(model("abc", "short" .. string.rep("\0", 11), dir), h.read(dir .. "/enc"))
  end)

  it("reads the key-kind flag with atoi", function()
    -- The fourth argument is a key-file path; taken as a key string instead,
    -- its first 16 bytes are the key.
    local path = dir .. "/key-file-path-longer-than-16"
    h.write(path, "contents as key!")
    h.write(dir .. "/plain", "flag")
    local as_string, as_file = model("flag", path:sub(1, 16), dir), model("flag", "contents as key!", dir)
    local rows = {
      { "1", as_string }, { "2", as_string }, { "-1", as_string }, { " 7x", as_string },
      { 1, as_string }, { "9", as_string }, { "1 ", as_string }, { 0, as_file }, { "0", as_file },
      { "00", as_file }, { "abc", as_file }, { "", as_file }, { "0x10", as_file },
    }
    for _, row in ipairs(rows) do
      assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", row[1], path))
      assert.is_true(h.read(dir .. "/enc") == row[2], "flag " .. tostring(row[1]))
    end
  end)

  it("encrypts and decrypts a file onto itself, by the same path or another link", function()
    local plain = plaintext(70000)
    local path = dir .. "/inplace"
    h.write(path, plain)
    assert.truthy(vexan.aes_enc_file(path, path, "1", KEY))
    assert.is_true(h.read(path) == model(plain, KEY, dir))
    assert.truthy(vexan.aes_dec_file(path, path, "1", KEY))
    assert.is_true(h.read(path) == plain)

    os.execute("ln " .. h.q(path) .. " " .. h.q(dir .. "/hardlink") .. " && ln -s inplace " .. h.q(dir .. "/symlink"))
    assert.truthy(vexan.aes_enc_file(dir .. "/hardlink", dir .. "/symlink", "1", KEY))
    assert.is_true(h.read(path) == model(plain, KEY, dir))
    assert.truthy(vexan.aes_dec_file(dir .. "/symlink", path, "1", KEY))
    assert.is_true(h.read(path) == plain)
  end)

  it("prints the diagnostic lines of a decryption, in order, before anything else", function()
    h.write(dir .. "/plain", plaintext(300))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", KEY))
    local out = h.lua_output(string.format("print(vexan.aes_dec_file(%q, %q, '1', %q))",
      dir .. "/enc", dir .. "/dec", KEY))
    assert.equal("CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:acac!\nhtonl org_file_len:12c!\n" .. KEY .. "\n", out)
  end)

  -- Each row: what the source holds, the lines printed, whether it succeeds
  -- and what it then writes.
  local decrypt_rows = {
    { "wrong magic", header(3, "\0\0\172\173") .. string.rep("\1", 16),
      "CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:acad!\nhtonl org_file_len:3!\nmagic number is error!\n" },
    { "shorter than a header", string.rep("\0", 127), "" },
    { "empty", "", "" },
    { "length beyond the body", header(17) .. string.rep("\1", 16),
      "CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:acac!\nhtonl org_file_len:11!\n" },
    { "length without a body", header(1),
      "CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:acac!\nhtonl org_file_len:1!\n" },
    { "zero length", header(0), "CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:acac!\nhtonl org_file_len:0!\n", "" },
    { "negative length", header(-2) .. string.rep("\1", 32),
      "CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:acac!\nhtonl org_file_len:fffffffe!\n", "" },
  }
  for _, row in ipairs(decrypt_rows) do
    local name, source, lines, result = row[1], row[2], row[3], row[4]
    it("decrypting a container with " .. name .. (result and " writes " .. #result .. " bytes" or " fails"), function()
      h.write(dir .. "/src", source)
      local out = h.lua_output(string.format("local r = vexan.aes_dec_file(%q, %q, '1', %q); io.write(tostring(r))",
        dir .. "/src", dir .. "/dst", KEY))
      assert.equal(lines .. (result and KEY or "nil"), out)
      assert.equal(result, h.read(dir .. "/dst"))
    end)
  end

  it("decrypts a body cut inside a block as its zero-completed last block", function()
    local plain = plaintext(40)
    h.write(dir .. "/plain", plain)
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", KEY))
    local cut = h.read(dir .. "/enc"):sub(1, 128 + 36)
    h.write(dir .. "/cut", header(36) .. cut:sub(129))
    assert.truthy(vexan.aes_dec_file(dir .. "/cut", dir .. "/dec", "1", KEY))
    local expected = h.openssl_aes(cut:sub(129), KEY, dir, true):sub(1, 36)
    assert.equal(plain:sub(1, 32), expected:sub(1, 32))
    assert.equal(expected, h.read(dir .. "/dec"))
  end)

  it("fails without touching the destination when key, source or destination is unusable", function()
    h.write(dir .. "/plain", "data")
    h.write(dir .. "/keep", "untouched")
    local rows = {
      { "missing source", dir .. "/nope", dir .. "/dst", "1", KEY },
      { "source is a directory", dir, dir .. "/dst", "1", KEY },
      { "missing key file", dir .. "/plain", dir .. "/dst", "0", dir .. "/nokey" },
      { "key file is a directory", dir .. "/plain", dir .. "/dst", "0", dir },
      { "missing key file, existing destination", dir .. "/plain", dir .. "/keep", "0", dir .. "/nokey" },
      { "missing directory", dir .. "/plain", dir .. "/no/dir/dst", "1", KEY },
      { "destination is a directory", dir .. "/plain", dir, "1", KEY },
    }
    for _, row in ipairs(rows) do
      assert.is_true(nothing(vexan.aes_enc_file(row[2], row[3], row[4], row[5])), row[1])
      assert.is_true(nothing(vexan.aes_dec_file(row[2], row[3], row[4], row[5])), row[1])
      assert.is_false(h.exists(dir .. "/dst"), row[1])
      assert.equal("untouched", h.read(dir .. "/keep"), row[1])
      assert.equal("data", h.read(dir .. "/plain"), row[1])
    end
  end)

  it("leaves no descriptor open, succeeding or failing", function()
    h.write(dir .. "/plain", plaintext(70000))
    h.write(dir .. "/old", "old")
    h.write(dir .. "/short", "short")
    h.write(dir .. "/keyfile", "0123456789abcdef")
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", KEY))
    local function enc(src, dst, key, flag)
      return function() vexan.aes_enc_file(dir .. src, dir .. dst, flag or "1", key or KEY) end
    end
    local function dec(src, dst)
      return function() vexan.aes_dec_file(dir .. src, dir .. dst, "1", KEY) end
    end
    h.assert_no_leaks({
      { "to a new file", enc("/plain", "/new") },
      { "over a file", enc("/plain", "/old") },
      { "onto itself", enc("/old", "/old") },
      { "decrypt", dec("/enc", "/back") },
      { "decrypt a short file", dec("/short", "/back2") },
      { "a missing source", enc("/missing", "/x") },
      { "a directory as source", enc("", "/x") },
      { "a directory as destination", enc("/plain", "") },
      { "into a missing directory", enc("/plain", "/none/x") },
      { "a missing key file", enc("/plain", "/x", dir .. "/nokey", "0") },
      { "a key file", enc("/plain", "/x", dir .. "/keyfile", "0") },
      { "to a full device", function() vexan.aes_enc_file(dir .. "/plain", "/dev/full", "1", KEY) end },
    })
  end)

  it("reports a failed write to a full device", function()
    h.write(dir .. "/plain", plaintext(100))
    assert.is_true(nothing(vexan.aes_enc_file(dir .. "/plain", "/dev/full", "1", KEY)))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", KEY))
    local out = h.lua_output(string.format("local r = vexan.aes_dec_file(%q, '/dev/full', '1', %q); io.write(tostring(r))",
      dir .. "/enc", KEY))
    assert.matches("nil$", out)
  end)

  it("returns the key argument on success, whatever follows it, and nothing on failure", function()
    h.write(dir .. "/plain", "ret")
    assert.equal(KEY, vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", KEY, nil))
    assert.equal(KEY, vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", KEY, false))
    assert.equal("1234", vexan.aes_enc_file(dir .. "/plain", dir .. "/enc", "1", 1234))
    assert.is_true(nothing(vexan.aes_enc_file(dir .. "/missing", dir .. "/enc", "1", KEY)))
  end)
end)

describe("the committed reference container", function()
  local fixtures = os.getenv("VEXAN_FIXTURES") or "../fixtures"
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("decrypts to its plaintext and is what encrypting that plaintext writes", function()
    local plain = h.read(fixtures .. "/reference.txt")
    assert.truthy(vexan.aes_dec_file(fixtures .. "/reference.vxn", dir .. "/dec", "0", fixtures .. "/reference.key"))
    assert.is_true(h.read(dir .. "/dec") == plain)
    assert.truthy(vexan.aes_enc_file(fixtures .. "/reference.txt", dir .. "/enc", "0", fixtures .. "/reference.key"))
    assert.is_true(h.read(dir .. "/enc") == h.read(fixtures .. "/reference.vxn"))
  end)
end)
