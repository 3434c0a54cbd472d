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
  end)

  it("uses only the first 16 key bytes and completes a shorter key with zeros", function()
    assert.equal(vexan.aes_enc("p", KEY), vexan.aes_enc("p", KEY .. "anything after"))
    assert.equal(vexan.aes_enc("p", "short\0\0\0\0\0\0\0\0\0\0\0"), vexan.aes_enc("p", "short"))
    assert.equal(vexan.aes_enc("p", string.rep("\0", 16)), vexan.aes_enc("p", ""))
    assert.are_not.equal(vexan.aes_enc("p", "short"), vexan.aes_enc("p", "shorT"))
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
