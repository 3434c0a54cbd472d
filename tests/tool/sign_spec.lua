-- vexan sign-keygen / sign / verify against the tools whose formats they
-- speak: what vexan signs, signify and minisign accept; what they sign,
-- vexan verifies and shows the trusted comment of; and the reason of each
-- refusal.
local h = require("helpers")

local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")

local function sh(dir, line) return h.in_dir(dir, TOOL, line) end

local function ok(dir, line)
  local out, err, status = sh(dir, line)
  assert(status == 0, line .. "\n" .. (err or "") .. (out or ""))
  return out
end

local function have(cmd)
  local _, found = h.run("command -v " .. cmd .. " >/dev/null 2>&1")
  return found
end
local peers = have("signify-openbsd") and have("minisign")

-- Rewrites bytes of the base64 line (line |line|) of |file|: |at| is the
-- 0-based offset in the decoded bytes, |hex| the new bytes. A |hex| that
-- starts with "^" is XORed in instead: a key or signature is random, and a
-- byte set to a fixed value is that value already once in 256 runs.
local function patch(dir, file, line, at, hex)
  ok(dir, "python3 -c 'import base64,sys; p=sys.argv[1]; l=open(p).read().split(\"\\n\"); i=int(sys.argv[2]);"
    .. " b=bytearray(base64.b64decode(l[i])); o=int(sys.argv[3]); x=sys.argv[4]; n=bytes.fromhex(x.lstrip(\"^\"));"
    .. " n=bytes(c ^ d for c, d in zip(b[o:], n)) if x[0] == \"^\" else n;"
    .. " b[o:o+len(n)]=n; l[i]=base64.b64encode(bytes(b)).decode(); open(p,\"w\").write(\"\\n\".join(l))' "
    .. h.q(file) .. " " .. (line - 1) .. " " .. at .. " " .. hex)
end

describe("vexan sign and verify", function()
  local dir
  before_each(function()
    dir = h.tmpdir()
    local t = {}
    for i = 1, 70000 do t[i] = string.char((i * 7) % 256) end
    h.write(dir .. "/f", table.concat(t))
    ok(dir, "$V sign-keygen -p v.pub -s v.sec >/dev/null")
  end)
  after_each(function() h.cleanup(dir) end)

  it("writes a key pair that is never replaced, the secret key private", function()
    local _, err, status = sh(dir, "$V sign-keygen -p v.pub -s other.sec")
    assert.equal(1, status)
    assert.matches("v.pub", err)
    assert.is_false(h.exists(dir .. "/other.sec"))
    assert.equal("600", ok(dir, "stat -c %a v.sec"):match("%d+"))
    assert.matches("^untrusted comment: [^\n]*\nRW[%w+/]+=*\n$", h.read(dir .. "/v.pub"))
  end)

  it("signs what verifies again, from files and from pipes", function()
    ok(dir, "$V sign -s v.sec -m f -t 'release 1.0'")
    local out = ok(dir, "$V verify -p v.pub -m f")
    assert.equal("signature verified: minisign (prehashed), key " .. out:match("key (%x+)")
      .. "\ntrusted comment: release 1.0\n", out)
    ok(dir, "cat f | $V sign -s v.sec -m - -x piped.minisig && cat f | $V verify -p v.pub -m - -x piped.minisig")
    ok(dir, "$V sign -s v.sec -m f --signify && $V verify -p v.pub -m f -x f.sig")
  end)

  if peers then
    it("signs what minisign and signify verify", function()
      ok(dir, "$V sign -s v.sec -m f -t 'for the peers' && $V sign -s v.sec -m f --signify")
      assert.matches("Trusted comment: for the peers", ok(dir, "minisign -V -p v.pub -m f"))
      ok(dir, "signify-openbsd -V -p v.pub -m f")
    end)

    it("verifies what signify signs, and says it carries no trusted comment", function()
      ok(dir, "signify-openbsd -G -n -p s.pub -s s.sec && signify-openbsd -S -s s.sec -m f")
      local out = ok(dir, "$V verify -p s.pub -m f -x f.sig")
      assert.matches("^signature verified: signify %(no trusted comment%)", out)
      assert.is_nil(out:find("trusted comment:", 1, true))
      -- and signify itself takes vexan's secret key file
      ok(dir, "signify-openbsd -S -s v.sec -m f -x by-signify.sig && $V verify -p v.pub -m f -x by-signify.sig")
    end)

    it("verifies minisign's prehashed and legacy signatures and prints the trusted comment", function()
      ok(dir, "minisign -G -W -p m.pub -s m.key >/dev/null")
      local rows = {
        { "", "prehashed" },
        { "-l", "legacy, not prehashed" },
      }
      for _, r in ipairs(rows) do
        ok(dir, "minisign -S " .. r[1] .. " -s m.key -m f -x m.sig -t 'tc " .. r[2] .. "'")
        local out = ok(dir, "$V verify -p m.pub -m f -x m.sig")
        assert.matches("minisign %(" .. r[2]:gsub("%p", "%%%0") .. "%)", out)
        -- the key id as minisign prints it, which leaves out leading zeros
        assert.equal(h.read(dir .. "/m.pub"):match("minisign public key (%x+)"), out:match("key 0*(%x+)"))
        assert.matches("\ntrusted comment: tc " .. r[2]:gsub("%p", "%%%0") .. "\n$", out)
        local line = h.read(dir .. "/m.pub"):match("\n([^\n]+)")
        ok(dir, "$V verify -P " .. line .. " -m f -x m.sig")
      end
    end)

    it("signs with signify's and minisign's secret keys what minisign verifies", function()
      ok(dir, "signify-openbsd -G -n -p s.pub -s s.sec && minisign -G -W -p m.pub -s m.key >/dev/null")
      ok(dir, "$V sign -s s.sec -m f -x s.minisig -t 'by a signify key'")
      assert.matches("Trusted comment: by a signify key", ok(dir, "minisign -V -p s.pub -m f -x s.minisig"))
      ok(dir, "$V sign -s m.key -m f -x m.minisig")
      assert.matches("Trusted comment: timestamp:%d+\tfile:f\thashed", ok(dir, "minisign -V -p m.pub -m f -x m.minisig"))
    end)
  end

  if peers then
    it("signs with a minisign key whose BLAKE2b-256 checksum is set, where libcrypto computes it", function()
      ok(dir, "minisign -G -W -p m.pub -s m.key >/dev/null")
      -- python's BLAKE2b-256 of "Ed" || key number || secret key
      ok(dir, "python3 -c 'import base64,hashlib; l=open(\"m.key\").read().split(\"\\n\"); "
        .. "b=bytearray(base64.b64decode(l[1])); b[126:158]=hashlib.blake2b(b\"Ed\"+bytes(b[54:126]), digest_size=32).digest(); "
        .. "l[1]=base64.b64encode(bytes(b)).decode(); open(\"m.key\",\"w\").write(\"\\n\".join(l))'")
      local _, err, status = sh(dir, "$V sign -s m.key -m f -x m.minisig")
      if status == 0 then
        ok(dir, "minisign -V -p m.pub -m f -x m.minisig")
      else
        assert.equal(1, status)
        assert.matches("BLAKE2b%-256 checksum, which this libcrypto cannot compute", err)
      end
    end)
  end

  -- Each row damages one thing after a good signature was made; verify
  -- must fail with the reason given.
  local refusals = {
    { "a changed byte of the file", "printf x | dd of=f bs=1 seek=5000 conv=notrunc 2>/dev/null",
      "the file was changed" },
    { "an appended byte", "printf x >> f", "the file was changed" },
    { "a changed byte of the signature", function() patch(dir, dir .. "/f.minisig", 2, 40, "^01") end,
      "the file was changed" },
    { "a changed trusted comment", "sed -i 's/^trusted comment: .*/trusted comment: release 2.0/' f.minisig",
      "trusted comment was changed" },
    { "a changed global signature", function() patch(dir, dir .. "/f.minisig", 4, 3, "^80") end,
      "trusted comment was changed" },
    { "the key number of another key", function() patch(dir, dir .. "/f.minisig", 2, 2, "0102030405060708") end,
      "signature by another key" },
    { "a prehashed signature relabelled as legacy", function() patch(dir, dir .. "/f.minisig", 2, 0, "4564") end,
      "the file was changed" },
    { "an algorithm of neither format", function() patch(dir, dir .. "/f.minisig", 2, 0, "4578") end, nil },
    { "a truncated signature line", "sed -i '2s/....$//' f.minisig", "not a signature" },
    { "non-canonical base64 (unused low bits set)", "sed -i '2s/\\(.\\)=$/\\1/; 2s/$/=/' f.minisig && "
      .. "python3 -c 'import sys; p=\"f.minisig\"; l=open(p).read().split(\"\\n\"); s=l[1]; "
      .. "a=\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\"; "
      .. "c=s[-2]; l[1]=s[:-2]+a[a.index(c)|1]+\"=\"; open(p,\"w\").write(\"\\n\".join(l))'", "not a signature" },
    { "a missing trusted comment line", "sed -i '3,4d' f.minisig", "not a signature" },
    { "a line after the last", "echo extra >> f.minisig", "not a signature" },
    { "CRLF line ends", "sed -i 's/$/\\r/' f.minisig", "not a signature" },
    { "an empty signature file", ": > f.minisig", "not a signature" },
  }
  for _, r in ipairs(refusals) do
    it("refuses " .. r[1], function()
      ok(dir, "$V sign -s v.sec -m f -t 'release 1.0'")
      if type(r[2]) == "function" then r[2]() else ok(dir, r[2]) end
      local out, err, status = sh(dir, "$V verify -p v.pub -m f")
      assert.equal(1, status, r[1] .. ": " .. out)
      assert.equal("", out)
      assert.matches("^vexan: [^\n]*: " .. (r[3] or "not a signature"):gsub("%p", "%%%0") .. "\n$", err)
    end)
  end

  it("refuses another public key, and one that is not a key", function()
    ok(dir, "$V sign -s v.sec -m f && $V sign-keygen -p w.pub -s w.sec >/dev/null")
    local _, err, status = sh(dir, "$V verify -p w.pub -m f")
    assert.equal(1, status)
    assert.matches("signature by another key", err)
    _, err, status = sh(dir, "$V verify -P RWQAAAA -m f")
    assert.equal(1, status)
    assert.matches("not a public key", err)
    _, err, status = sh(dir, "$V verify -p v.pub -P \"$(tail -n 1 v.pub)\" -m f")
    assert.equal(2, status, err)
    assert.matches("one of %-p PUB and %-P KEY", err)
  end)

  -- Secret key files the tool must refuse, each made from a good one.
  local bad_secrets = {
    { "an encrypted signify key", "v.sec", function() patch(dir, dir .. "/v.sec", 2, 4, "00000010") end,
      "an encrypted secret key" },
    { "a signify key whose checksum fails", "v.sec", function() patch(dir, dir .. "/v.sec", 2, 24, "^01") end,
      "not a signing secret key" },
    { "a signify key whose public half is not the seed's (its checksum made to match)", "v.sec", function()
      patch(dir, dir .. "/v.sec", 2, 80, "^01")
      ok(dir, "python3 -c 'import base64,hashlib; l=open(\"v.sec\").read().split(\"\\n\"); "
        .. "b=bytearray(base64.b64decode(l[1])); b[24:32]=hashlib.sha512(bytes(b[40:104])).digest()[:8]; "
        .. "l[1]=base64.b64encode(bytes(b)).decode(); open(\"v.sec\",\"w\").write(\"\\n\".join(l))'")
    end, "not a signing secret key" },
    { "a file with only a comment", "only.sec", "echo 'untrusted comment: x' > only.sec", "not a signing secret key" },
    { "a key whose first line is not an untrusted comment", "v.sec", "sed -i '1s/^untrusted comment:/comment:/' v.sec",
      "not a signing secret key" },
  }
  if peers then
    local function minisign_key() ok(dir, "minisign -G -W -p m.pub -s m.key >/dev/null") end
    bad_secrets[#bad_secrets + 1] = { "an encrypted minisign key", "m.key", function()
      minisign_key()
      patch(dir, dir .. "/m.key", 2, 2, "5363")
    end, "an encrypted secret key" }
    bad_secrets[#bad_secrets + 1] = { "a minisign key with a checksum that does not match", "m.key", function()
      minisign_key()
      patch(dir, dir .. "/m.key", 2, 126, "^01")
    end, "BLAKE2b%-256|not a signing secret key" }
  end
  for _, r in ipairs(bad_secrets) do
    it("refuses to sign with " .. r[1], function()
      if type(r[3]) == "function" then r[3]() else ok(dir, r[3]) end
      local _, err, status = sh(dir, "$V sign -s " .. r[2] .. " -m f -x out.minisig")
      assert.equal(1, status, r[1])
      local found = false
      for alt in r[4]:gmatch("[^|]+") do found = found or err:find(alt) ~= nil end
      assert.is_true(found, err)
      assert.is_false(h.exists(dir .. "/out.minisig"))
    end)
  end

  it("never writes the signature over the file it signs, nor over a key", function()
    local files = { "f", "v.sec", "v.pub" }
    local before = {}
    for _, f in ipairs(files) do before[f] = h.read(dir .. "/" .. f) end
    ok(dir, "ln f f.link && ln -s f f.sym && ln -s v.sec sec.sym && ln -s v.pub pub.sym && cp v.pub copy.pub")
    local rows = {
      { "f", "%-x names the file that %-m signs" },
      { "./f", "%-x names the file that %-m signs" },
      { "f.link", "%-x names the file that %-m signs" },
      { "f.sym", "%-x names the file that %-m signs" },
      { "v.sec", "%-x names the secret key file %-s" },
      { "sec.sym", "%-x names the secret key file %-s" },
      { "v.pub", "%-x names a public key file" },
      { "pub.sym", "%-x names a public key file" },
      { "copy.pub", "%-x names a public key file" },
    }
    for _, r in ipairs(rows) do
      local _, err, status = sh(dir, "$V sign -s v.sec -m f -x " .. r[1])
      assert.equal(2, status, r[1])
      assert.matches(r[2], err)
    end
    for _, f in ipairs(files) do assert.is_true(h.read(dir .. "/" .. f) == before[f], f) end
  end)

  -- Public keys and signature points of small order: with the identity as
  -- key, R the identity and S zero verify any message. Each of the eight
  -- such points (y = 1, -1, 0, and the four of order 8; the top bit x's
  -- sign), canonical or not, as the public key; then R of small order under
  -- a good key. The signatures are made for all three kinds.
  local SMALL = { "01" .. ("00"):rep(31), "ec" .. ("ff"):rep(30) .. "7f", ("00"):rep(32),
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "ed" .. ("ff"):rep(30) .. "7f", "ee" .. ("ff"):rep(30) .. "7f" }
  local FORGE = "python3 -c 'import base64,sys; b64=lambda b: base64.b64encode(b).decode(); "
    .. "kn=base64.b64decode(open(\"v.pub\").read().split(\"\\n\")[1])[2:10]; "
    .. "pub,r,alg=bytes.fromhex(sys.argv[1]),bytes.fromhex(sys.argv[2]),sys.argv[3].encode(); "
    .. "open(\"k.pub\",\"w\").write(\"untrusted comment: k\\n\"+b64(b\"Ed\"+kn+pub)+\"\\n\"); "
    .. "sig=r+bytes(32); t=\"untrusted comment: s\\n\"+b64(alg+kn+sig)+\"\\n\"; "
    .. "t+=\"trusted comment: x\\n\"+b64(r+bytes(32))+\"\\n\" if alg!=b\"Ed\" or sys.argv[4]==\"m\" else \"\"; "
    .. "open(\"f.sig\",\"w\").write(t)' "

  it("refuses public keys and signature points of small order, in any encoding", function()
    local pub = ok(dir, "python3 -c 'import base64; print(base64.b64decode(open(\"v.pub\").read()"
      .. ".split(\"\\n\")[1])[10:].hex())'"):match("%x+")
    local reason = "a key or signature point of small order, which would verify any message"
    for _, y in ipairs(SMALL) do
      for _, top in ipairs({ 0, 128 }) do
        local enc = y:sub(1, 62) .. string.format("%02x", tonumber(y:sub(63, 64), 16) + top)
        for _, kind in ipairs({ "ED m", "Ed m", "Ed s" }) do
          local what = enc .. " " .. kind
          ok(dir, FORGE .. enc .. " 01" .. ("00"):rep(31) .. " " .. kind)
          local out, err, status = sh(dir, "$V verify -p k.pub -m f -x f.sig")
          assert.equal(1, status, what .. ": " .. out)
          -- told when the key file is read
          assert.is_truthy(err:find("k.pub: " .. reason, 1, true), what .. ": " .. err)
          -- R of small order under the good key
          ok(dir, FORGE .. pub .. " " .. enc .. " " .. kind)
          _, err, status = sh(dir, "$V verify -p k.pub -m f -x f.sig")
          assert.equal(1, status, what .. " as R")
          assert.is_truthy(err:find("f: " .. reason, 1, true), what .. " as R: " .. err)
          if peers and kind ~= "Ed s" then
            ok(dir, FORGE .. enc .. " 01" .. ("00"):rep(31) .. " " .. kind)
            assert.is_false(select(3, sh(dir, "minisign -V -p k.pub -m f -x f.sig")) == 0, "minisign: " .. what)
          end
        end
      end
    end
  end)

  it("empties a signature file written in place before writing a shorter signature", function()
    local _, _, root = sh(dir, "[ \"$(id -u)\" = 0 ] && command -v setpriv >/dev/null")
    if root ~= 0 then
      io.stderr:write("\nskipped: another user's file needs root and setpriv\n")
      return
    end
    -- Another user's file, open to all, in a directory the caller may
    -- write: no new file can be given its owner, so it is written in place.
    ok(dir, "chmod 755 . && chmod 644 v.sec && mkdir in && chmod 777 in && $V sign -s v.sec -m f -x in/s -t "
      .. string.rep("x", 300) .. " && chmod 666 in/s")
    ok(dir, "setpriv --reuid=nobody --regid=nogroup --clear-groups $V sign -s v.sec -m f -x in/s -t short")
    assert.matches("^untrusted comment: [^\n]*\n[%w+/]+=*\ntrusted comment: short\n[%w+/]+=*\n$",
      h.read(dir .. "/in/s"))
    assert.equal("root\n", ok(dir, "stat -c %U in/s"))
    if peers then ok(dir, "minisign -Vm f -p v.pub -x in/s") end
  end)

  it("takes no trusted comment for a signify signature, nor one of two lines", function()
    local _, err, status = sh(dir, "$V sign -s v.sec -m f --signify -t x")
    assert.equal(2, status, err)
    _, err, status = sh(dir, "$V sign -s v.sec -m f -t \"$(printf 'a\\nb')\"")
    assert.equal(2, status, err)
    assert.matches("one line", err)
    -- the greatest length, and one byte more
    local long = ("c"):rep(8192)
    ok(dir, "$V sign -s v.sec -m f -x long.minisig -t " .. long)
    assert.equal("trusted comment: " .. long .. "\n", ok(dir, "$V verify -p v.pub -m f -x long.minisig"):match("\n(.*)"))
    _, err, status = sh(dir, "$V sign -s v.sec -m f -x longer.minisig -t " .. long .. "c")
    assert.equal(2, status, err)
  end)
end)
