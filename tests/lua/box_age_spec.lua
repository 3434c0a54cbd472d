-- vexan.box's age functions: texts and files for recipients and
-- identities, and under a passphrase, against Debian's age; each header
-- byte and each class of payload tampering refused, by the string and the
-- file function alike.
local h = require("helpers")
local box = require("vexan.box")

local SEG, TAG = 65536, 16

local function bytes(n, seed)
  local t = {}
  for i = 1, n do t[i] = string.char((i * seed + math.floor(i / 251)) % 256) end
  return table.concat(t)
end

-- Runs |line| in |dir| with an independent tool; its output, or fails.
local function sh(dir, line)
  local out, ok = h.tool("sh -c " .. h.q("cd " .. h.q(dir) .. " && " .. line))
  assert.is_true(ok, line)
  return out
end

describe("box age", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("makes identities whose recipients age-keygen derives alike", function()
    local identity, recipient = box.age_keygen()
    assert.truthy(identity:match("^AGE%-SECRET%-KEY%-1[%dA-Z]+$"))
    h.write(dir .. "/key", identity .. "\n")
    assert.equal(recipient .. "\n", sh(dir, "age-keygen -y key"))
    assert.are_not.equal(identity, (box.age_keygen()))
  end)

  it("seals armored texts that age opens, and opens age's, zero bytes kept", function()
    local identity, recipient = box.age_keygen()
    h.write(dir .. "/key", identity .. "\n")
    sh(dir, "age-keygen -o age.key 2>/dev/null")
    local theirs = sh(dir, "age-keygen -y age.key"):gsub("\n", "")
    for _, n in ipairs({ 0, 1, SEG - 1, SEG, SEG + 1 }) do
      local plain = bytes(n, 5) .. "\0"
      local text = box.seal_to(plain, { recipient, theirs })
      assert.truthy(text:match("^%-%-%-%-%-BEGIN AGE ENCRYPTED FILE%-%-%-%-%-\n"))
      h.write(dir .. "/s", text)
      assert.is_true(sh(dir, "age -d -i key s") == plain, n)
      assert.is_true(sh(dir, "age -d -i age.key s") == plain, n)
      h.write(dir .. "/p", plain)
      for _, a in ipairs({ "", "-a" }) do
        sh(dir, "age " .. a .. " -r " .. recipient .. " -o a p")
        assert.is_true(box.open_with(h.read(dir .. "/a"), identity) == plain, n .. a)
        -- An identity file's text, or a list holding the one that fits.
        assert.is_true(box.open_with(h.read(dir .. "/a"), h.read(dir .. "/key")) == plain, n .. a)
        assert.is_true(box.open_with(h.read(dir .. "/a"), { (box.age_keygen()), identity }) == plain, n .. a)
      end
    end
    local got, why = box.open_with(box.seal_to("x", theirs), identity)
    assert.is_nil(got)
    assert.equal("no identity matched", why)
  end)

  it("streams files through the destination model, either way round with age", function()
    local identity, recipient = box.age_keygen()
    h.write(dir .. "/key", identity)
    local plain = bytes(3 * SEG + 17, 3)
    h.write(dir .. "/p", plain)
    for _, armor in ipairs({ false, true }) do
      assert.is_true(box.seal_file_to(dir .. "/p", dir .. "/s", recipient, armor))
      assert.equal(armor, h.read(dir .. "/s"):sub(1, 5) == "-----")
      assert.is_true(sh(dir, "age -d -i key s") == plain)
      assert.is_true(box.open_file_with(dir .. "/s", dir .. "/b", identity))
      assert.is_true(h.read(dir .. "/b") == plain)
    end
    h.write(dir .. "/kept", "kept")
    local ok, why = box.open_file_with(dir .. "/s", dir .. "/kept", (box.age_keygen()))
    assert.is_nil(ok)
    assert.equal("no identity matched", why)
    assert.equal("kept", h.read(dir .. "/kept"))
  end)

  -- Under the 64 MiB of a small device the default work factor fits, and one
  -- that cannot is refused before scrypt allocates: never the OOM killer.
  -- (Not under an emulator, nor AddressSanitizer: the limit would be theirs.)
  it("fits its work factors to the memory the process may take", function()
    if h.EMULATED or os.getenv("LD_PRELOAD") then return end
    h.write(dir .. "/w16", box.seal_with_passphrase("x", "pw", 16))
    local rows = {
      { "the default seals and opens", "local t = box.seal_with_passphrase('cfg', 'pw') "
        .. "io.open('t', 'wb'):write(t) print(box.open_with_passphrase(t, 'pw'))", "cfg\n" },
      { "a factor that cannot fit, sealed", "print(box.seal_with_passphrase('x', 'pw', 24))",
        "nil\tscrypt work factor above the limit of memory: 24 needs 16 GiB, more than half of the ..." },
      { "a factor that cannot fit, opened", "print(box.open_with_passphrase(io.open('w16'):read('*a'), 'pw'))",
        "nil\tscrypt work factor above the limit of memory: 16 needs 64 MiB, more than half of the ..." },
    }
    for _, row in ipairs(rows) do
      local out = h.run("cd " .. h.q(dir) .. " && ulimit -v 65536 && " .. h.LUA .. " -e " .. h.q("package.cpath = "
        .. string.format("%q", h.CPATH) .. "; local box = require('vexan.box') " .. row[2]) .. " 2>&1")
      local want, got = h.beginning(row[3], out)
      assert.equal(want, got, row[1])
    end
    -- The default written there: 14, the least, as 16 MiB is more than a quarter.
    assert.equal("14\n", h.sh("cd " .. h.q(dir) .. " && sed '1d;$d' t | base64 -d | sed -n 2p | cut -d' ' -f4"))
  end)

  it("seals under a passphrase what the npm implementation opens, and opens under the limit set", function()
    local text = box.seal_with_passphrase("by phrase\0", "a passphrase", 10)
    assert.truthy(text:match("^%-%-%-%-%-BEGIN AGE"))
    assert.equal("by phrase\0", box.open_with_passphrase(text, "a passphrase"))
    local got, why = box.open_with_passphrase(text, "another")
    assert.is_nil(got)
    assert.equal("wrong passphrase", why)
    got, why = box.open_with_passphrase(text, "a passphrase", 9)
    assert.is_nil(got)
    assert.equal("scrypt work factor above the limit: 10 needs 1 MiB of memory; --max-work-factor 10 opens it "
      .. "(in Lua, open_with_passphrase's third argument)", why)
    h.write(dir .. "/s", text)
    h.write(dir .. "/pass", "a passphrase\n")
    local js = assert(io.popen("pwd")):read("*l") .. "/../interop/age_js.mjs"
    sh(dir, "node " .. js .. " decrypt -p pass s b")
    assert.equal("by phrase\0", h.read(dir .. "/b"))
  end)

  it("names what it was given where another format's reader would blame the key", function()
    local identity, recipient = box.age_keygen()
    local key = h.read(os.getenv("VEXAN_FIXTURES") .. "/reference.key")
    h.write(dir .. "/p", "plain")
    sh(dir, "age -r " .. recipient .. " -o age p && age -a -r " .. recipient .. " -o armor p")
    h.write(dir .. "/pass", box.seal_with_passphrase("plain", "pw", 14))
    h.write(dir .. "/vx", box.seal("plain", key, nil, "bytes"))
    local age, armor, pass = h.read(dir .. "/age"), h.read(dir .. "/armor"), h.read(dir .. "/pass")
    local container = os.getenv("VEXAN_FIXTURES") .. "/reference.vxn"
    local vx = box.seal("plain", key)
    local function file(name) return dir .. "/" .. name end
    local rows = {
      { "age for identities, to a key", box.open, { age, key },
        "an age message for identities: open it with vexan.box.open_with" },
      { "armored age, to a key", box.open, { armor, key },
        "an age message for identities: open it with vexan.box.open_with" },
      { "age under a passphrase, to a key", box.open, { pass, key },
        "an age message sealed to a passphrase: open it with vexan.box.open_with_passphrase" },
      { "a legacy container, to a key", box.open, { h.read(container), key },
        "a legacy container, not sealed: decrypt it with vexan decrypt-file (vexan.aes_dec_file in Lua)" },
      { "sealed hex, to identities", box.open_with, { vx, identity },
        "a vexan sealed message under a key: open it with vexan.box.open" },
      { "age under a passphrase, to identities", box.open_with, { pass, identity },
        "an age message sealed to a passphrase: open it with vexan.box.open_with_passphrase" },
      { "age for identities, to a passphrase", box.open_with_passphrase, { armor, "pw" },
        "an age message for identities: open it with vexan.box.open_with" },
      { "sealed bytes, to a passphrase", box.open_with_passphrase, { h.read(dir .. "/vx"), "pw" },
        "a vexan sealed message under a key: open it with vexan.box.open" },
      { "a wrong passphrase is the passphrase's", box.open_with_passphrase, { pass, "px" },
        "wrong passphrase" },
      { "a wrong key is the key's", box.open, { vx, box.new_key() },
        "wrong key" },
      { "age file, to a key", box.open_file, { file("age"), file("out"), key },
        "source " .. file("age") .. ": an age file for identities: open it with vexan.box.open_file_with" },
      { "age file under a passphrase, to a key", box.open_file, { file("pass"), file("out"), key },
        "source " .. file("pass") .. ": an age file sealed to a passphrase: open it with vexan open --passphrase" },
      { "sealed file, to identities", box.open_file_with, { file("vx"), file("out"), identity },
        "a vexan sealed file under a key: open it with vexan.box.open_file" },
      { "age file for another identity", box.open_file_with, { file("age"), file("out"), (box.age_keygen()) },
        "no identity matched" },
    }
    local unpack = table.unpack or unpack
    for _, r in ipairs(rows) do
      local got, why = r[2](unpack(r[3]))
      assert.is_nil(got, r[1])
      assert.equal(r[4], why, r[1])
    end
    assert.is_false(h.exists(file("out")))
  end)

  it("raises for what is not a recipient or an identity", function()
    local identity, recipient = box.age_keygen()
    local rows = {
      { box.seal_to, "x", "age1notarecipient" },
      { box.seal_to, "x", identity },
      { box.seal_to, "x", { recipient, 3 } },
      { box.seal_to, "x", {} },
      { box.open_with, "x", recipient },
      { box.open_with, "x", identity:lower() },
      { box.open_with, "x", { identity, "# only a comment" } },
      { box.seal_with_passphrase, "x", "" },
      { box.seal_with_passphrase, "x", "pw", 31 },
    }
    for i, r in ipairs(rows) do
      assert.is_false(pcall(r[1], r[2], r[3], r[4]), i)
    end
  end)
end)

-- The tampering classes on a three-segment age file, binary.
describe("box age tampering", function()
  local dir, identity, sealed, header
  setup(function()
    dir = h.tmpdir()
    local recipient
    identity, recipient = box.age_keygen()
    h.write(dir .. "/p", bytes(2 * SEG + 100, 7))
    assert.is_true(box.seal_file_to(dir .. "/p", dir .. "/s", recipient))
    sealed = h.read(dir .. "/s")
    header = sealed:find("\n", sealed:find("\n%-%-%- ")+ 1, true) + 16
  end)
  teardown(function() h.cleanup(dir) end)

  local function flip(s, at)
    return s:sub(1, at - 1) .. string.char((s:byte(at) + 0x55) % 256) .. s:sub(at + 1)
  end
  local WHOLE = SEG + TAG
  local function seg(i) return sealed:sub(header + i * WHOLE + 1, header + (i + 1) * WHOLE) end
  local function head() return sealed:sub(1, header) end

  local function expect(name, data, reason)
    local got, why = box.open_with(data, identity)
    assert.is_nil(got, name)
    assert.equal(reason, why, name)
    h.write(dir .. "/in", data)
    h.write(dir .. "/kept", "kept")
    local ok, fwhy = box.open_file_with(dir .. "/in", dir .. "/kept", identity)
    assert.is_nil(ok, name)
    assert.equal(reason, fwhy, name)
    assert.equal("kept", h.read(dir .. "/kept"), name)
  end

  it("refuses every header byte changed, and sampled payload bytes", function()
    for at = 1, header do
      local got = box.open_with(flip(sealed, at), identity)
      assert.is_nil(got, "header byte " .. at)
    end
    expect("the nonce", flip(sealed, header), "damaged or forged")
    expect("the MAC's last character", flip(sealed, header - 18), "malformed age header or armor")
    for at = header + 1, #sealed, 9001 do
      assert.equal("damaged or forged", select(2, box.open_with(flip(sealed, at), identity)), at)
    end
  end)

  local rows = {
    { "first segment dropped", function() return head() .. seg(1) .. seg(2) end, "damaged or forged" },
    { "last segment dropped", function() return head() .. seg(0) .. seg(1) end, "cut short" },
    { "segments swapped", function() return head() .. seg(1) .. seg(0) .. seg(2) end, "damaged or forged" },
    { "last segment duplicated", function() return sealed .. seg(2) end, "damaged or forged" },
    { "a byte appended", function() return sealed .. "\0" end, "damaged or forged" },
    { "cut inside the last tag", function() return sealed:sub(1, -2) end, "damaged or forged" },
    { "the payload gone", function() return head() end, "cut short" },
    { "cut inside the header", function() return sealed:sub(1, 40) end, "cut short" },
  }
  for _, r in ipairs(rows) do
    it("refuses: " .. r[1], function() expect(r[1], r[2](), r[3]) end)
  end
end)
