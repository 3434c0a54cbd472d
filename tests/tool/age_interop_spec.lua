-- vexan's age files against the two independent age implementations:
-- Debian's age and age-keygen, and npm's age-encryption under Node.js (run
-- through tests/interop/age_js.mjs). Both ways, binary and armored, several
-- recipients, passphrases; and the files of tests/model/age_model.py that
-- break each rule a reader must enforce.
local h = require("helpers")

local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
-- The specs run in tests/tool; the commands in directories of their own.
local HERE = assert(io.popen("pwd")):read("*l")
local JS = "node " .. HERE .. "/../interop/age_js.mjs"
local MODEL = HERE .. "/../model/age_model.py"

-- Runs a shell command line in |dir| with the tool as $V and the npm
-- implementation as $J; returns standard output, standard error and exit
-- status.
local function run(dir, line)
  local err = dir .. "/stderr"
  local p = io.popen("cd " .. h.q(dir) .. " && V=" .. h.q(TOOL) .. " && J=" .. h.q(JS) .. " && { " .. line
    .. "; } 2>" .. h.q(err) .. "; echo \"~$?\"")
  local out = p:read("*a")
  p:close()
  local body, status = out:match("^(.*)~(%d+)\n$")
  return body, h.read(err), tonumber(status)
end

local function ok(dir, line)
  local out, err, status = run(dir, line)
  assert.equal(0, status, line .. "\n" .. err)
  return out
end

local function same(dir, a, b)
  assert.is_true(h.read(dir .. "/" .. a) == h.read(dir .. "/" .. b), a .. " differs from " .. b)
end

-- Plaintexts of these sizes: around a segment, and past a few.
local SIZES = { 0, 1, 65535, 65536, 65537, 1048576 + 7 }

describe("age interop", function()
  local dir
  before_each(function()
    dir = h.tmpdir()
    -- One identity from each side, and their recipients.
    ok(dir, "age-keygen -o age.key 2>/dev/null && age-keygen -y age.key > age.pub && $V age-keygen -o vexan.key"
      .. " 2>/dev/null && $V age-keygen -y vexan.key > vexan.pub")
  end)
  after_each(function() h.cleanup(dir) end)

  it("seals what age opens, and opens what age seals, binary and armored, at each size", function()
    for _, n in ipairs(SIZES) do
      local t = {}
      for i = 1, n do t[i] = string.char((i * 7 + math.floor(i / 256)) % 256) end
      h.write(dir .. "/p", table.concat(t))
      for _, a in ipairs({ "", "-a" }) do
        ok(dir, "$V seal " .. a .. " -r \"$(cat age.pub)\" p s && age -d -i age.key s > b1")
        same(dir, "p", "b1")
        ok(dir, "age " .. a .. " -r \"$(cat vexan.pub)\" -o a p && $V open -i vexan.key a b2")
        same(dir, "p", "b2")
        -- Armored on request only; told apart by the first bytes.
        local sealed = h.read(dir .. "/s")
        assert.equal(a == "-a", sealed:sub(1, 10) == "-----BEGIN", n .. a)
        assert.equal(a == "", sealed:sub(1, 22) == "age-encryption.org/v1\n", n .. a)
      end
    end
  end)

  it("seals to several recipients, from -r and a recipients file, each of which opens it", function()
    h.write(dir .. "/p", "for several\0readers\n")
    ok(dir, "age-keygen -o third.key 2>/dev/null && age-keygen -o other.key 2>/dev/null")
    ok(dir, "{ echo '# a comment'; echo; cat vexan.pub; echo '  '; age-keygen -y third.key; } > list"
      .. " && $V seal -r \"$(cat age.pub)\" -R list p s")
    ok(dir, "age -d -i age.key -o b1 s && age -d -i third.key -o b2 s && $V open -i vexan.key s b3")
    same(dir, "p", "b1")
    same(dir, "p", "b2")
    same(dir, "p", "b3")
    local _, err, status = run(dir, "age -d -i other.key -o b4 s")
    assert.are_not.equal(0, status)
    assert.truthy(err:find("no identity matched", 1, true), err)
    -- An identity file of several identities, as `cat` makes one.
    ok(dir, "age -r \"$(cat age.pub)\" -r \"$(age-keygen -y third.key)\" -o a p && cat other.key third.key > both"
      .. " && $V open -i both a b5 && $V open -i other.key -i age.key a b6")
    same(dir, "p", "b5")
    same(dir, "p", "b6")
    -- The same files with CR LF line ends, which age reads too.
    ok(dir, "sed 's/$/\r/' list > crlf.list && sed 's/$/\r/' both > crlf.both && $V seal -R crlf.list p s2"
      .. " && age -d -i third.key -o b7 s2 && $V open -i crlf.both a b8 && age -d -i crlf.both -o b9 a")
    same(dir, "p", "b7")
    same(dir, "p", "b8")
    same(dir, "p", "b9")
  end)

  it("says no identity matched and writes nothing, whoever sealed the file", function()
    h.write(dir .. "/p", "secret")
    for _, seal in ipairs({ "age -r \"$(cat age.pub)\" -o s p", "$V seal -r \"$(cat age.pub)\" p s" }) do
      local _, err, status = run(dir, seal .. " && $V open -i vexan.key s back")
      assert.equal(1, status)
      assert.equal("vexan: cannot open s: no identity matched", err:match("([^\n]*)\n$"))
      assert.is_false(h.exists(dir .. "/back"))
      -- Nor to standard output.
      local out
      out, _, status = run(dir, "$V open -i vexan.key s -")
      assert.equal(1, status)
      assert.equal("", out)
    end
  end)

  it("streams through pipes both ways", function()
    h.write(dir .. "/p", string.rep("pipe", 40000))
    ok(dir, "cat p | $V seal -r \"$(cat age.pub)\" - - | age -d -i age.key > b1")
    ok(dir, "cat p | age -a -r \"$(cat vexan.pub)\" | $V open -i vexan.key - - > b2")
    same(dir, "p", "b1")
    same(dir, "p", "b2")
  end)

  -- age reads a passphrase only from a terminal. Under emulation vexan
  -- seals with work factor 12 (the default 18 is checked on this machine)
  -- and the wrong passphrase is tried on that file: each emulated scrypt of
  -- factor 18 takes seconds.
  it("seals under a passphrase what age opens, and opens age's, work factor 18 both ways", function()
    h.write(dir .. "/p", "under a passphrase\0")
    h.write(dir .. "/pass", "correct horse battery\n")
    local factor = h.EMULATED and "12" or "18"
    ok(dir, "$V seal --passphrase-file pass p s" .. (h.EMULATED and " --work-factor 12" or ""))
    assert.truthy(h.read(dir .. "/s"):match("^age%-encryption%.org/v1\n%-> scrypt [%w+/]+ " .. factor .. "\n"))
    h.on_tty("cd " .. h.q(dir) .. " && age -d -o b1 s", { "Enter passphrase", "correct horse battery" },
      dir)
    same(dir, "p", "b1")
    local shown = h.on_tty("cd " .. h.q(dir) .. " && age -p -o a p",
      { "Enter passphrase", "correct horse battery", "Confirm passphrase", "correct horse battery" }, dir)
    assert.truthy(h.exists(dir .. "/a"), shown)
    ok(dir, "$V open --passphrase-file pass a b2")
    same(dir, "p", "b2")
    local wrong = h.EMULATED and "s" or "a"
    local _, err, status = run(dir, "echo wrong > other && $V open --passphrase-file other " .. wrong .. " b3")
    assert.equal(1, status)
    assert.equal("vexan: cannot open " .. wrong .. ": wrong passphrase", err:match("([^\n]*)\n$"))
    assert.is_false(h.exists(dir .. "/b3"))
  end)

  it("writes the work factor asked for, and opens none above the limit set", function()
    h.write(dir .. "/p", "cheap")
    h.write(dir .. "/pass", "pw\n")
    ok(dir, "$V seal --passphrase-file pass --work-factor 12 -a p s")
    ok(dir, "$V open --passphrase-file pass --max-work-factor 12 s b1")
    same(dir, "p", "b1")
    local _, err, status = run(dir, "$V open --passphrase-file pass --max-work-factor 11 s b2")
    assert.equal(1, status)
    assert.equal("vexan: cannot open s: scrypt work factor above the limit: 12 needs 4 MiB of memory; "
      .. "--max-work-factor 12 opens it (in Lua, open_with_passphrase's third argument)", err:match("([^\n]*)\n$"))
    assert.is_false(h.exists(dir .. "/b2"))
    for _, bad in ipairs({ "0", "31", "x", "" }) do
      _, _, status = run(dir, "$V seal --passphrase-file pass --work-factor '" .. bad .. "' p s2")
      assert.equal(2, status, bad)
    end
  end)

  it("writes identity files that age-keygen reads, and reads age-keygen's", function()
    local _, err = run(dir, "$V age-keygen -o new.key")
    local stat = ok(dir, "stat -c %a new.key")
    assert.equal("600\n", stat)
    local pub = ok(dir, "age-keygen -y new.key")
    assert.equal("Public key: " .. pub, err)
    assert.truthy(h.read(dir .. "/new.key"):match("^# created: %d%d%d%d%-%d%d%-%d%dT[%d:]+[Z+-][%d:]*\n# public key: "
      .. pub:gsub("\n", "") .. "\nAGE%-SECRET%-KEY%-1[%dA-Z]+\n$"))
    assert.equal(ok(dir, "age-keygen -y age.key"), ok(dir, "$V age-keygen -y age.key"))
    assert.equal(ok(dir, "cat age.key | age-keygen -y"), ok(dir, "cat age.key | $V age-keygen -y"))
    -- Never over an existing file, never to a terminal.
    local status
    _, err, status = run(dir, "$V age-keygen -o new.key")
    assert.equal(1, status, err)
    local shown = h.on_tty(TOOL .. " age-keygen; echo \"~$?\"", {}, dir)
    assert.truthy(shown:find("~2", 1, true), shown)
    assert.falsy(shown:find("AGE-SECRET-KEY", 1, true), shown)
    _, err, status = run(dir, "printf 'AGE-SECRET-KEY-1QQQQ\\n' > bad && $V age-keygen -y bad")
    assert.equal(1, status)
    assert.truthy(err:find("not an age identity", 1, true), err)
  end)

  it("interoperates with the npm implementation both ways", function()
    ok(dir, "$J keygen js.key > js.pub")
    h.write(dir .. "/pass", "npm passphrase\n")
    for _, n in ipairs({ 0, 1, 65536, 65537, 1048576 + 7 }) do
      local t = {}
      for i = 1, n do t[i] = string.char((i * 13) % 256) end
      h.write(dir .. "/p", table.concat(t))
      for _, a in ipairs({ "", "-a" }) do
        ok(dir, "$V seal " .. a .. " -r \"$(cat js.pub)\" -r \"$(cat age.pub)\" p s && $J decrypt -i js.key s b1")
        same(dir, "p", "b1")
        ok(dir, "$J encrypt " .. a .. " -r \"$(cat vexan.pub)\" -r \"$(cat js.pub)\" p j && $V open -i vexan.key j b2")
        same(dir, "p", "b2")
      end
    end
    ok(dir, "$V seal --passphrase-file pass --work-factor 10 p s && $J decrypt -p pass s b3")
    same(dir, "p", "b3")
    ok(dir, "$J encrypt -a -p pass -w 10 p j && $V open --passphrase-file pass j b4")
    same(dir, "p", "b4")
  end)

  it("refuses keys it cannot use, never repeating a secret", function()
    h.write(dir .. "/p", "x")
    local rows = {
      { "an identity given to -r", "$V seal -r \"$(tail -n 1 vexan.key)\" p s", 2,
        "vexan: -r takes a recipient, not an identity: vexan age-keygen -y gives its recipient" },
      { "an identity file's whole text given to -r", "$V seal -r \"$(cat vexan.key)\" p s", 2,
        "vexan: -r takes a recipient, not an identity" },
      { "an identity after a blank, in lower case", "$V seal -r \" $(tail -n 1 vexan.key | tr A-Z a-z)\" p s", 2,
        "vexan: -r takes a recipient, not an identity" },
      { "an identity given to -i", "$V open -i \"$(tail -n 1 vexan.key)\" a s", 2,
        "vexan: -i takes PATH, not an age identity" },
      { "an identity as --recipients-file=", "$V seal --recipients-file=\"$(tail -n 1 vexan.key)\" p s", 2,
        "vexan: -R takes PATH, not an age identity" },
      { "an identity as an operand", "$V seal -r \"$(cat vexan.pub)\" p \"x$(tail -n 1 vexan.key)\"", 2,
        "vexan: an argument holds an age identity" },
      { "an identity as an unknown option", "$V seal --\"$(tail -n 1 vexan.key)\" p s", 2,
        "vexan: an argument holds an age identity" },
      { "--work-factor without a passphrase", "$V seal -r \"$(cat vexan.pub)\" --work-factor 10 p s", 2,
        "vexan: --work-factor is for --passphrase" },
      { "a recipients file with a bad line", "{ cat vexan.pub; echo age1nope; } > r && $V seal -R r p s", 1,
        "vexan: cannot use key file r: not an age recipient (age1...)" },
      { "more than 256 recipients", "for i in $(seq 257); do cat vexan.pub; done > r && $V seal -R r p s", 1,
        "vexan: cannot use key file r: more than 256 keys, or a file of them over 64 KiB" },
      { "an identity file over 64 KiB", "head -c 65537 /dev/zero | tr '\\0' '#' > i && $V seal -r \"$(cat vexan.pub)\""
        .. " p s && rm s && $V open -i i a s", 1,
        "vexan: cannot use key file i: more than 256 keys, or a file of them over 64 KiB" },
      { "an identity file of comments only", "echo '# nothing' > i && $V open -i i a s", 1,
        "vexan: cannot use key file i: not an age identity (AGE-SECRET-KEY-1...)" },
    }
    ok(dir, "age -r \"$(cat age.pub)\" -o a p")
    local secret = h.read(dir .. "/vexan.key"):match("(AGE%-SECRET%-KEY%-1%w+)")
    for _, r in ipairs(rows) do
      local _, err, status = run(dir, r[2])
      assert.equal(r[3], status, r[1])
      assert.truthy(err:find(r[4], 1, true), r[1] .. ": " .. err)
      -- not even a part of it, in any case
      assert.falsy(err:lower():find(secret:lower():sub(20, 40), 1, true), r[1])
      assert.is_false(h.exists(dir .. "/s"), r[1])
    end
  end)

  -- Age 1.1.1 is lenient in two places the format is not: it opens an
  -- scrypt stanza beside others with an identity, and refuses whitespace
  -- before an armor.
  local AGE_DIFFERS = { ["scrypt-with-x25519"] = true, ["armor-whitespace-around"] = true }

  it("refuses each file that breaks a rule of the format, for the reason, writing nothing", function()
    ok(dir, "/usr/bin/python3 " .. h.q(MODEL) .. " cases .")
    local count = 0
    for line in h.read(dir .. "/cases"):gmatch("[^\n]+") do
      local name, with, expected = line:match("^(%S+) (%S) (%S+)$")
      expected = expected:gsub("_", " ")
      local key = with == "i" and "-i identity" or "--passphrase-file passphrase"
      local _, err, status = run(dir, "$V open " .. key .. " " .. name .. " out")
      if expected == "ok" then
        assert.equal(0, status, name .. ": " .. err)
        assert.truthy(h.exists(dir .. "/out"), name)
      else
        assert.equal(1, status, name)
        -- (The reason may go on with advice.)
        local said = err:match("([^\n]*)\n$")
        local want = "vexan: cannot open " .. name .. ": " .. expected
        assert.equal(want, said:sub(1, #want), name)
        assert.is_false(h.exists(dir .. "/out"), name)
      end
      os.remove(dir .. "/out")
      -- age's verdict is the same, where it can be asked without a terminal.
      if with == "i" and not AGE_DIFFERS[name] then
        local _, _, age_status = run(dir, "age -d -i identity " .. name .. " > /dev/null")
        assert.equal(expected == "ok", age_status == 0, "age on " .. name)
      end
      count = count + 1
    end
    assert.truthy(count > 0)
  end)
end)
