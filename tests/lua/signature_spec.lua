-- vexan.box's signatures as a Lua script on the device sees them: texts in,
-- texts out, checked both ways against minisign and signify.
local h = require("helpers")
local box = require("vexan.box")

local function have(cmd)
  return select(2, h.run("command -v " .. cmd .. " >/dev/null 2>&1"))
end
local peers = have("minisign") and have("signify-openbsd")

-- Runs a shell line of the peers in |dir|.
local function peer(dir, line)
  return h.tool("sh -c " .. h.q("cd " .. h.q(dir) .. " && " .. line))
end

local MESSAGE = "firmware image\0 with a zero byte\n"

describe("box signatures", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("signs and verifies strings, the trusted comment returned", function()
    local secret, public = box.sign_keygen()
    assert.matches("^untrusted comment: [^\n]*\nRWRCSw[%w+/]+=*\n$", secret)
    local sig = box.sign(MESSAGE, secret, "version 2")
    assert.same({ true, "version 2", "prehashed" }, { box.verify(MESSAGE, sig, public) })
    -- the public key's base64 line alone serves too
    assert.is_true(box.verify(MESSAGE, sig, public:match("\n([^\n]+)\n$")))
    assert.matches("^timestamp:%d+$", (select(2, box.verify(MESSAGE, box.sign(MESSAGE, secret), public))))
  end)

  it("fails with a reason, never raising, on what a file may hold", function()
    local secret, public = box.sign_keygen()
    local _, other = box.sign_keygen()
    local sig = box.sign(MESSAGE, secret, "tc")
    local rows = {
      { "another message", MESSAGE .. "x", sig, public, "the file was changed" },
      { "another key", MESSAGE, sig, other, "signature by another key" },
      { "a changed comment", MESSAGE, sig:gsub("trusted comment: tc", "trusted comment: tC"), public,
        "trusted comment was changed" },
      { "a signature cut short", MESSAGE, sig:sub(1, 100), public, "not a signature" },
      { "a key that is not one", MESSAGE, sig, "RWQ=", "not a public key" },
      { "a secret key as the public one", MESSAGE, sig, secret, "not a public key" },
    }
    for _, r in ipairs(rows) do
      local res, reason = box.verify(r[2], r[3], r[4])
      assert.is_nil(res, r[1])
      assert.equal(r[5], reason, r[1])
    end
    assert.same({ nil, "not a signing secret key, or a damaged one" }, { box.sign(MESSAGE, public) })
    assert.same({ nil, "a trusted comment must be one line of at most 8192 bytes" },
      { box.sign(MESSAGE, secret, "two\nlines") })
    -- wrong argument types raise
    assert.is_false(pcall(box.verify, MESSAGE, nil, public))
    assert.is_false(pcall(box.sign, MESSAGE, {}))
  end)

  it("signs and verifies files streamed", function()
    local secret, public = box.sign_keygen()
    local path = dir .. "/image"
    h.write(path, string.rep("0123456789abcdef", 20000))
    local sig = assert(box.sign_file(path, secret))
    assert.matches("\ntrusted comment: timestamp:%d+\tfile:image\thashed\n", sig)
    assert.is_true(box.verify_file(path, sig, public))
    assert.is_true(box.verify(h.read(path), sig, public))
    h.write(path, string.rep("0123456789abcdef", 20000) .. "!")
    assert.same({ nil, "the file was changed" }, { box.verify_file(path, sig, public) })
    assert.is_nil(box.verify_file(dir .. "/missing", sig, public))
  end)

  if peers then
    it("signs what minisign -V accepts, with the trusted comment", function()
      local secret, public = box.sign_keygen()
      h.write(dir .. "/m", MESSAGE)
      h.write(dir .. "/m.minisig", box.sign(MESSAGE, secret, "checked by minisign"))
      h.write(dir .. "/k.pub", public)
      local out, ok = peer(dir, "minisign -V -p k.pub -m m")
      assert.is_true(ok, out)
      assert.matches("Trusted comment: checked by minisign", out)
      -- and signify takes the secret key as it is
      h.write(dir .. "/k.sec", secret)
      out, ok = peer(dir, "signify-openbsd -S -s k.sec -m m && signify-openbsd -V -p k.pub -m m")
      assert.is_true(ok, out)
      assert.same({ true, nil, "signify" }, { box.verify(MESSAGE, h.read(dir .. "/m.sig"), public) })
    end)

    it("verifies what minisign -S signs, prehashed and legacy", function()
      h.write(dir .. "/m", MESSAGE)
      local _, ok = peer(dir, "minisign -G -W -p k.pub -s k.key >/dev/null"
        .. " && minisign -S -s k.key -m m -t 'by minisign' && minisign -S -l -s k.key -m m -x l.sig -t legacy")
      assert.is_true(ok)
      local public = h.read(dir .. "/k.pub")
      assert.same({ true, "by minisign", "prehashed" }, { box.verify(MESSAGE, h.read(dir .. "/m.minisig"), public) })
      assert.same({ true, "legacy", "legacy" }, { box.verify_file(dir .. "/m", h.read(dir .. "/l.sig"), public) })
      -- minisign's unencrypted secret key signs here too
      local sig = assert(box.sign(MESSAGE, h.read(dir .. "/k.key"), "back"))
      assert.same({ true, "back", "prehashed" }, { box.verify(MESSAGE, sig, public) })
    end)
  end
end)
