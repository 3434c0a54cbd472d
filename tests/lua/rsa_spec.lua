local h = require("helpers")
local vexan = require("vexan")

-- n, e, d of a PEM private key, as upper-case hex without leading zeros,
-- read from the openssl tool's text dump.
local function key_numbers(pem)
  local text = assert(h.tool("openssl rsa -noout -text -in " .. h.q(pem)))
  local function block(label)
    local body = assert(text:match("\n" .. label .. ":\n(.-)\n%a"), label)
    return (body:gsub("[%s:]", ""):upper():gsub("^0+", ""))
  end
  local e = assert(text:match("publicExponent: %d+ %(0x(%x+)%)")):upper()
  if #e % 2 == 1 then e = "0" .. e end
  return block("modulus"), e, block("privateExponent")
end

-- A public key PEM built from bare n and e with the openssl tool.
local function public_pem(dir, n, e)
  local conf = dir .. "/pub.conf"
  h.write(conf, "asn1=SEQUENCE:k\n[k]\nn=INTEGER:0x" .. n .. "\ne=INTEGER:0x" .. e .. "\n")
  assert(select(2, h.tool("openssl asn1parse -noout -genconf " .. h.q(conf) .. " -out " .. h.q(dir .. "/pub.der"))))
  assert(select(2, h.tool("openssl rsa -RSAPublicKey_in -inform DER -in " .. h.q(dir .. "/pub.der")
    .. " -pubout -out " .. h.q(dir .. "/pub.pem") .. " 2>/dev/null")))
  return dir .. "/pub.pem"
end

local function openssl_encrypt(dir, pub, plain)
  h.write(dir .. "/msg", plain)
  local ct, ok = h.tool("openssl pkeyutl -encrypt -pubin -inkey " .. h.q(pub) .. " -in " .. h.q(dir .. "/msg"))
  assert(ok, "pkeyutl -encrypt failed")
  return h.tohex(ct)
end

local function openssl_decrypt(dir, pem, hex)
  h.write(dir .. "/ct", h.fromhex(hex))
  local plain, ok = h.tool("openssl pkeyutl -decrypt -inkey " .. h.q(pem) .. " -in " .. h.q(dir .. "/ct"))
  assert(ok, "pkeyutl -decrypt failed")
  return plain
end

local MESSAGES = { "x", "hello, device", string.rep("\255", 40), string.rep("m", 117) }

-- Small and unusual keys are still keys: the weak-key checks refuse only
-- what cannot hide a message.
describe("keys of other sizes and exponents", function()
  local dir
  setup(function() dir = h.tmpdir() end)
  teardown(function() h.cleanup(dir) end)

  local cases = {
    { "-3 512", "512 bits, e = 3" },
    { "-F4 640", "640 bits, e = 65537" },
    { "-3 3072", "3072 bits, e = 3" },
  }
  for _, case in ipairs(cases) do
    it("encrypts and decrypts under " .. case[2] .. ", as openssl does", function()
      local pem = dir .. "/key.pem"
      assert(select(2, h.tool("openssl genrsa " .. case[1]:gsub("^(%S+) ", "%1 -out " .. h.q(pem) .. " ")
        .. " 2>/dev/null")))
      local n, e, d = key_numbers(pem)
      local c = assert(vexan.encrypt("any size", n, e), case[2])
      assert.equal("any size", openssl_decrypt(dir, pem, c))
      assert.equal("any size", vexan.decrypt(openssl_encrypt(dir, public_pem(dir, n, e), "any size"), n, e, d))
    end)
  end
end)

for _, bits in ipairs({ 1024, 2048 }) do
  describe(bits .. "-bit keys from openssl genrsa", function()
    local dir, pem, n, e, d
    setup(function()
      dir = h.tmpdir()
      pem = dir .. "/key.pem"
      assert(select(2, h.tool("openssl genrsa -out " .. h.q(pem) .. " " .. bits .. " 2>/dev/null")))
      n, e, d = key_numbers(pem)
    end)
    teardown(function() h.cleanup(dir) end)

    it("decrypts what openssl pkeyutl encrypted", function()
      local pub = public_pem(dir, n, e)
      for _, m in ipairs(MESSAGES) do
        assert.equal(m, vexan.decrypt(openssl_encrypt(dir, pub, m), n, e, d))
      end
    end)

    it("encrypts what openssl pkeyutl decrypts, as 2k upper-case digits", function()
      for _, m in ipairs(MESSAGES) do
        local c = vexan.encrypt(m, n, e)
        assert.equal(bits / 4, #c)
        assert.matches("^[0-9A-F]+$", c)
        assert.equal(m, openssl_decrypt(dir, pem, c))
      end
      -- The plaintext is a C string: it ends at its first zero byte, which
      -- a round trip through decrypt would not show.
      assert.equal("cut", openssl_decrypt(dir, pem, vexan.encrypt("cut\0after the zero", n, e)))
    end)

    it("accepts key texts in lower case", function()
      local c = vexan.encrypt("lower", n:lower(), e:lower())
      assert.equal("lower", openssl_decrypt(dir, pem, c))
      assert.equal("lower", vexan.decrypt(c:lower(), n:lower(), e:lower(), d:lower()))
    end)
  end)
end

describe("RSA", function()
  local dir, n, e, d
  setup(function()
    dir = h.tmpdir()
    n, e, d = vexan.gen_keys()
  end)
  teardown(function() h.cleanup(dir) end)

  it("gen_keys gives n of 256 digits, e 010001, and a d that inverts e", function()
    assert.equal(256, #n)
    assert.equal("010001", e)
    assert.matches("^[0-9A-F]+$", n)
    assert.matches("^[0-9A-F]+$", d)
    -- openssl encrypts under the bare (n, e); only the right d decrypts it.
    local pub = public_pem(dir, n, e)
    assert.equal("inverse", vexan.decrypt(openssl_encrypt(dir, pub, "inverse"), n, e, d))
  end)

  it("gen_keys makes a new key on every call", function()
    local n2, _, d2 = vexan.gen_keys()
    assert.are_not.equal(n, n2)
    assert.are_not.equal(d, d2)
  end)

  it("encrypts with random padding: a new text each time, each decrypting", function()
    local a, b = vexan.encrypt("same", n, e), vexan.encrypt("same", n, e)
    assert.are_not.equal(a, b)
    assert.equal("same", vexan.decrypt(a, n, e, d))
    assert.equal("same", vexan.decrypt(b, n, e, d))
  end)

  it("takes 117 bytes under a 1024-bit key but not 118", function()
    local c = vexan.encrypt(string.rep("a", 117), n, e)
    assert.equal(string.rep("a", 117), vexan.decrypt(c, n, e, d))
    assert.is_nil(vexan.encrypt(string.rep("a", 118), n, e))
  end)

  it("encrypts the empty string and decrypts it back", function()
    local c = vexan.encrypt("", n, e)
    assert.equal(256, #c)
    assert.equal("", vexan.decrypt(c, n, e, d))
  end)

  -- A ciphertext starts with a zero byte once in 128 to 256 tries: 3000
  -- would all miss once in about 120,000 runs, 9000 once in 10^15.
  it("keeps leading zero bytes of the ciphertext", function()
    local found
    for _ = 1, 9000 do
      local c = vexan.encrypt("z", n, e)
      if c:sub(1, 2) == "00" then found = c break end
    end
    assert.is_string(found)
    assert.equal(256, #found)
    assert.equal("z", vexan.decrypt(found, n, e, d))
  end)

  it("refuses a ciphertext shorter than the modulus and ignores digits beyond it", function()
    local c = vexan.encrypt("short", n, e)
    assert.is_nil(vexan.decrypt(c:sub(1, -3), n, e, d))
    assert.is_nil(vexan.decrypt(c:sub(1, -2), n, e, d))
    assert.equal("short", vexan.decrypt(c .. "ABCDEF", n, e, d))
  end)

  -- Under a wrong exponent a ciphertext decrypts to a random block, whose
  -- padding is valid by chance about once in 90,000: of five, at most two
  -- may give a (wrong) result, which all five would under a module that
  -- skips the padding check.
  it("gives no result for a wrong private exponent or a ciphertext with bad padding", function()
    local _, _, other_d = vexan.gen_keys()
    local results = 0
    for _ = 1, 5 do
      local p = vexan.decrypt(vexan.encrypt("padding", n, e), n, e, other_d)
      assert.are_not.equal("padding", p)
      if p then results = results + 1 end
    end
    assert.is_true(results <= 2, results .. " of 5 gave a result")
    assert.is_nil(vexan.decrypt(string.rep("00", 127) .. "01", n, e, d))
  end)

  -- OpenSSL 3.2 and later answer bad padding with a made-up plaintext unless
  -- told not to; under any libcrypto these must give no result. A random
  -- block has valid padding by chance once in 90,000 to 180,000 tries (by
  -- the modulus's top byte): three results in a hundred are allowed, as
  -- four come once in 10^13 runs; a made-up plaintext gives a hundred.
  it("gives no result for random or tampered ciphertexts", function()
    local function random_block()
      local bytes = { "00" }
      for i = 2, 128 do bytes[i] = string.format("%02X", math.random(0, 255)) end
      return table.concat(bytes)
    end
    local c = vexan.encrypt("tamper with me", n, e)
    local random_results, tampered_results = 0, 0
    for i = 1, 100 do
      if vexan.decrypt(random_block(), n, e, d) then random_results = random_results + 1 end
      local at = 2 * (i % 128) + 1
      local digit = string.format("%X", (tonumber(c:sub(at, at), 16) + 1 + i % 15) % 16)
      if vexan.decrypt(c:sub(1, at - 1) .. digit .. c:sub(at + 1), n, e, d) then
        tampered_results = tampered_results + 1
      end
    end
    assert.is_true(random_results <= 3, random_results .. " of 100 random ciphertexts gave a result")
    assert.is_true(tampered_results <= 3, tampered_results .. " of 100 tampered ciphertexts gave a result")
    assert.equal("tamper with me", vexan.decrypt(c, n, e, d))
  end)

  -- OpenSSL computes m^e mod n for any numbers, so these keys would return
  -- the padded message itself (e = 1), the same block for every message
  -- (e = 0), or a ciphertext two messages share (e or n even).
  it("gives no result for keys that would not hide the message", function()
    local even_n = n:sub(1, -2) .. string.format("%X", tonumber(n:sub(-1), 16) - 1)
    local cases = {
      { n, "0", "exponent 0: every message to 00...01" },
      { n, "1", "exponent 1: the padded message in the clear" },
      { n, "00", "exponent 0 written with two digits" },
      { n, "2", "even exponent" },
      { n, "10000", "even exponent 65536" },
      { n, "-10001", "negative exponent" },
      { even_n, e, "even modulus" },
      { "-" .. n, e, "negative modulus" },
      { string.rep("F", 20), "3", "modulus of 10 bytes, shorter than the padding" },
      { "", e, "no modulus" },
    }
    for _, case in ipairs(cases) do
      assert.is_nil(vexan.encrypt("", case[1], case[2]), case[3])
      assert.is_nil(vexan.encrypt("secret", case[1], case[2]), case[3])
    end
  end)

  it("survives malformed key texts", function()
    -- Each parses to its leading digits; the call fails or computes.
    local texts = { "", "zz", "-", "-FF", "G123", "0000", "+10001", "1", "3", string.rep("F", 5000) }
    for _, t in ipairs(texts) do
      local c = vexan.encrypt("m", t, e)
      assert.is_true(c == nil or type(c) == "string", t)
      local c2 = vexan.encrypt("m", n, t)
      assert.is_true(c2 == nil or #c2 == 256, t)
      local p = vexan.decrypt(string.rep("00", 200), n, e, t)
      assert.is_true(p == nil or type(p) == "string", t)
      p = vexan.decrypt(string.rep("11", 200), t, e, d)
      assert.is_true(p == nil or type(p) == "string", t)
    end
    assert.is_nil(vexan.encrypt("m", "", ""))
    assert.is_nil(vexan.decrypt("", "", "", ""))
  end)
end)
