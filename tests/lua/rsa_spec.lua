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

  it("keeps leading zero bytes of the ciphertext", function()
    local found
    for _ = 1, 3000 do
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

  it("gives no result for a wrong private exponent or a ciphertext with bad padding", function()
    local c = vexan.encrypt("padding", n, e)
    local _, _, other_d = vexan.gen_keys()
    assert.is_nil(vexan.decrypt(c, n, e, other_d))
    assert.is_nil(vexan.decrypt(string.rep("00", 127) .. "01", n, e, d))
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
