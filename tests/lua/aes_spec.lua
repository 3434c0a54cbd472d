local h = require("helpers")
local vexan = require("vexan")

local KEY = "0123456789abcdef"

describe("string AES against openssl enc -nopad", function()
  local dir
  setup(function() dir = h.tmpdir() end)
  teardown(function() h.cleanup(dir) end)

  -- Plaintext of n bytes without zero bytes (a zero byte ends a plaintext).
  local function text(n, seed)
    local t = {}
    for i = 1, n do t[i] = string.char(1 + (i * 37 + seed) % 255) end
    return table.concat(t)
  end

  local keys = {
    { "ascii", KEY },
    { "zero bytes inside", "\0key\0with\0zeros!" },
    { "high bytes", "\255\254\253\252\251\250\249\248\247\246\245\244\243\242\241\240" },
  }
  for _, k in ipairs(keys) do
    it("matches for every length 0..70, key " .. k[1], function()
      for n = 0, 70 do
        local p = text(n, n)
        local c = vexan.aes_enc(p, k[2])
        assert.equal(h.tohex(h.openssl_aes(p, k[2], dir)), c, "length " .. n)
        assert.equal(p, vexan.aes_dec(c, k[2]), "length " .. n)
      end
    end)
  end

  for _, n in ipairs({ 4096, 65537, 1048576 }) do
    it("matches for a plaintext of " .. n .. " bytes", function()
      local p = text(n, 7)
      local c = vexan.aes_enc(p, KEY)
      assert.equal(2 * (n + (16 - n % 16) % 16), #c)
      assert.is_true(h.tohex(h.openssl_aes(p, KEY, dir)) == c)
      assert.is_true(vexan.aes_dec(c, KEY) == p)
    end)
  end
end)

describe("string AES", function()
  it("gives 32 hex digits for 16 bytes, 64 for 17, and the same text each time", function()
    local c16 = vexan.aes_enc(string.rep("a", 16), KEY)
    assert.equal(32, #c16)
    assert.equal(64, #vexan.aes_enc(string.rep("a", 17), KEY))
    assert.equal(c16, vexan.aes_enc(string.rep("a", 16), KEY))
    assert.matches("^[0-9A-F]+$", c16)
  end)

  it("encrypts and decrypts the empty string to the empty string", function()
    assert.equal("", vexan.aes_enc("", KEY))
    assert.equal("", vexan.aes_dec("", KEY))
  end)

  it("reads hex text in either case and ignores an odd last digit", function()
    local c = vexan.aes_enc("case test", KEY)
    assert.equal("case test", vexan.aes_dec(c:lower(), KEY))
    assert.equal("case test", vexan.aes_dec(c .. "F", KEY))
    -- A whole block with no zero byte: a digit taken as a pair would add a
    -- block of its own.
    for _, text in ipairs({ "exactly 16 bytes", string.rep("32 bytes of text", 2) }) do
      assert.equal(text, vexan.aes_dec(vexan.aes_enc(text, KEY) .. "A", KEY))
    end
  end)

  it("uses only the first 16 key bytes and completes a shorter key with zeros", function()
    assert.equal(vexan.aes_enc("p", KEY), vexan.aes_enc("p", KEY .. "anything after"))
    assert.equal(vexan.aes_enc("p", "short\0\0\0\0\0\0\0\0\0\0\0"), vexan.aes_enc("p", "short"))
    assert.equal(vexan.aes_enc("p", string.rep("\0", 16)), vexan.aes_enc("p", ""))
    assert.are_not.equal(vexan.aes_enc("p", "short"), vexan.aes_enc("p", "shorT"))
    assert.equal("p", vexan.aes_dec(vexan.aes_enc("p", KEY), KEY .. "anything after"))
    assert.equal("p", vexan.aes_dec(vexan.aes_enc("p", "short\0\0\0\0\0\0\0\0\0\0\0"), "short"))
  end)

  it("decrypts fewer than 16 decoded bytes as one zero-filled block, cut at the decoded length", function()
    local dir = h.tmpdir()
    for _, hex in ipairs({ "AB", "0102", "FFEEDDCC", "00112233445566778899AABBCCDDEE" }) do
      local plain = h.openssl_aes(h.fromhex(hex), KEY, dir, true)
      local expected = plain:sub(1, #hex / 2):match("^[^%z]*")
      assert.equal(expected, vexan.aes_dec(hex, KEY), hex)
    end
    h.cleanup(dir)
  end)

  it("decodes malformed hex pairs as strtol does", function()
    -- The pair replaces the first byte of the last block of a known
    -- ciphertext, so the first block must come out intact and the rest as
    -- for the canonical spelling of the same byte.
    local c = vexan.aes_enc(string.rep("A", 32), KEY)
    local head, tail = c:sub(1, 32), c:sub(35)
    local rows = {
      { " f", "0F", "leading space skipped" },
      { "\tA", "0A", "leading tab skipped" },
      { "+f", "0F", "plus sign accepted" },
      { "-1", "FF", "minus sign negates, low 8 bits kept" },
      { "1g", "01", "second character not a digit" },
      { "zz", "00", "no digit at all" },
      { "--", "00", "two signs" },
    }
    for _, row in ipairs(rows) do
      local odd = vexan.aes_dec(head .. row[1] .. tail, KEY)
      assert.equal(vexan.aes_dec(head .. row[2] .. tail, KEY), odd, row[3])
      assert.equal(string.rep("A", 16), odd:sub(1, 16), row[3])
    end
  end)
end)

describe("string AES on long strings", function()
  local dir
  setup(function() dir = h.tmpdir() end)
  teardown(function() h.cleanup(dir) end)

  local function text(n)
    local t = {}
    for i = 1, n do t[i] = string.char(1 + (i * 131) % 255) end
    return table.concat(t)
  end

  it("matches openssl around the 4 KiB pieces it works in", function()
    for _, n in ipairs({ 4095, 4096, 4097, 8192 + 15, 3 * 4096 + 1 }) do
      local p = text(n)
      local c = vexan.aes_enc(p, KEY)
      assert.is_true(h.tohex(h.openssl_aes(p, KEY, dir)) == c, "length " .. n)
      assert.is_true(vexan.aes_dec(c, KEY) == p, "length " .. n)
    end
  end)

  it("cuts a decrypted text at its first zero byte wherever it lies", function()
    -- Plaintexts with a zero byte are made by openssl (aes_enc stops at one).
    local n = 3 * 4096 + 100
    for _, at in ipairs({ 4095, 4096, 4097, 8191, n }) do
      local p = text(at - 1) .. "\0" .. text(n - at)
      local c = h.tohex(h.openssl_aes(p, KEY, dir))
      assert.is_true(vexan.aes_dec(c, KEY) == p:sub(1, at - 1), "zero at byte " .. at)
    end
  end)

  it("ends a hex text at its first zero byte, in any piece", function()
    -- Cut after whole blocks, a text decrypts to the plaintext's first bytes.
    local p = text(3 * 4096)
    local c = vexan.aes_enc(p, KEY)
    for _, chars in ipairs({ 32, 8192, 9024, 16384 }) do
      for _, tail in ipairs({ "\0" .. c:sub(chars + 2), "\0", "0\0" .. c:sub(chars + 3) }) do
        local got = vexan.aes_dec(c:sub(1, chars) .. tail, KEY)
        assert.is_true(got == p:sub(1, chars / 2), ("zero after %d characters"):format(chars))
      end
    end
  end)

  it("decodes a malformed pair at the end of a piece as strtol does", function()
    local c = vexan.aes_enc(text(3 * 4096), KEY)
    for _, pair in ipairs({ 4095, 4096, 4097 }) do
      local at = 2 * pair - 1
      local odd = vexan.aes_dec(c:sub(1, at - 1) .. "-1" .. c:sub(at + 2), KEY)
      assert.is_true(odd == vexan.aes_dec(c:sub(1, at - 1) .. "FF" .. c:sub(at + 2), KEY), "pair " .. pair)
    end
  end)

  it("gives right results when a finalizer calls it during its own call", function()
    -- A push can run a garbage collection step, and that step finalizers,
    -- which may call the module again while its buffer holds a result.
    local big = text(65536)
    local big_hex = vexan.aes_enc(big, KEY)
    local inner_hex = vexan.aes_enc("inner", KEY)
    local inner_wrong = 0
    local function finalizer()
      if vexan.aes_dec(inner_hex, KEY) ~= "inner" then inner_wrong = inner_wrong + 1 end
      if vexan.aes_enc("inner", KEY) ~= inner_hex then inner_wrong = inner_wrong + 1 end
    end
    local function finalized()
      if newproxy then
        local p = newproxy(true)
        getmetatable(p).__gc = finalizer
        return p
      end
      return setmetatable({}, { __gc = finalizer })
    end
    local wrong = 0
    for _ = 1, 200 do
      for _ = 1, 50 do finalized() end
      if vexan.aes_dec(big_hex, KEY) ~= big then wrong = wrong + 1 end
      if vexan.aes_enc(big, KEY) ~= big_hex then wrong = wrong + 1 end
    end
    collectgarbage()
    assert.equal(0, wrong)
    assert.equal(0, inner_wrong)
  end)
end)
