local h = require("helpers")

local TOOL = os.getenv("VEXAN_TOOL") or "../../bin/vexan"
local KEY = "cli key 16 bytes"

-- Runs the tool; returns standard output, standard error and exit status.
local function vexan(args, stdin, dir)
  local err = dir .. "/stderr"
  local cmd = "LUA_CPATH=" .. h.q(h.CPATH) .. " " .. h.LUA .. " " .. h.q(TOOL) .. " " .. args .. " 2>" .. h.q(err)
  if stdin then
    h.write(dir .. "/stdin", stdin)
    cmd = cmd .. " <" .. h.q(dir .. "/stdin")
  end
  local p = io.popen(cmd .. "; echo \"~$?\"")
  local out = p:read("*a")
  p:close()
  local body, status = out:match("^(.*)~(%d+)\n$")
  return body, h.read(err), tonumber(status)
end

describe("the vexan tool", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("prints its usage on --help, and on bad usage to stderr with status 2", function()
    local out, _, status = vexan("--help", nil, dir)
    assert.equal(0, status)
    assert.matches("usage: vexan COMMAND", out)
    for _, args in ipairs({ "", "bogus", "encrypt", "encrypt a b --key k", "encrypt a --nope x",
      "encrypt a --key", "encrypt a --key k --key-file f", "encrypt-file a", "keygen", "rsa-encrypt x" }) do
      local o, err, s = vexan(args, nil, dir)
      assert.equal(2, s, args)
      assert.equal("", o, args)
      assert.matches("usage: vexan", err, nil, true)
    end
  end)

  it("encrypts and decrypts a string, the key given, from stdin or in a file", function()
    local out, _, status = vexan("encrypt 'a string' --key " .. h.q(KEY), nil, dir)
    assert.equal(0, status)
    local hex = out:match("^(%x+)\n$")
    assert.equal(h.tohex(h.openssl_aes("a string", KEY, dir)), hex)
    assert.equal(out, (vexan("encrypt 'a string' --key -", KEY .. "\n", dir)))
    h.write(dir .. "/key", KEY)
    assert.equal(out, (vexan("encrypt 'a string' --key-file " .. h.q(dir .. "/key"), nil, dir)))
    assert.equal("a string\n", (vexan("decrypt " .. hex .. " --key -", KEY, dir)))
  end)

  it("encrypts and decrypts a file, never printing the key", function()
    h.write(dir .. "/plain", "file\0contents\0")
    local c, p = h.q(dir .. "/c"), h.q(dir .. "/p")
    local out, err, status = vexan("encrypt-file " .. h.q(dir .. "/plain") .. " " .. c .. " --key -", KEY, dir)
    assert.equal(0, status)
    assert.equal("", out .. err)
    local header = "\0\0\0\14\0\0\172\172" .. string.rep("\0", 120)
    assert.equal(header .. h.openssl_aes("file\0contents\0", KEY, dir), h.read(dir .. "/c"))
    h.write(dir .. "/key", KEY)
    out, err, status = vexan("decrypt-file " .. c .. " " .. p .. " --key-file " .. h.q(dir .. "/key"), nil, dir)
    assert.equal(0, status)
    assert.equal("file\0contents\0", h.read(dir .. "/p"))
    assert.is_nil((out .. err):find(KEY, 1, true))
  end)

  it("reports file failures on stderr with status 1", function()
    local rows = {
      "encrypt-file " .. h.q(dir .. "/missing") .. " " .. h.q(dir .. "/c") .. " --key k",
      "decrypt-file " .. h.q(dir .. "/missing") .. " " .. h.q(dir .. "/c") .. " --key k",
      "encrypt-file " .. h.q(dir .. "/missing") .. " " .. h.q(dir .. "/c") .. " --key-file " .. h.q(dir .. "/nokey"),
      "inspect " .. h.q(dir .. "/missing"),
    }
    for _, args in ipairs(rows) do
      local _, err, status = vexan(args, nil, dir)
      assert.equal(1, status, args)
      assert.is_truthy(err:match("^vexan: "), args)
    end
  end)

  it("inspects a container's header", function()
    local zeros = string.rep("\0", 120)
    -- Each row: the file, the exit status, what is printed.
    local rows = {
      { "\0\0\0\5\0\0\172\172" .. zeros .. string.rep("x", 16), 0,
        "original length: 5 bytes\nmagic: 0000ACAC (right)\nbody: 16 bytes (holds the original length)\n" },
      { "\0\0\0\17\0\0\172\173" .. zeros .. string.rep("x", 16), 1,
        "original length: 17 bytes\nmagic: 0000ACAD (wrong)\nbody: 16 bytes (too short for the original length)\n" },
      { "\255\255\255\254\0\0\172\172" .. zeros, 0,
        "original length: -2 bytes\nmagic: 0000ACAC (right)\nbody: 0 bytes (holds the original length)\n" },
    }
    for _, row in ipairs(rows) do
      h.write(dir .. "/c", row[1])
      local out, _, status = vexan("inspect " .. h.q(dir .. "/c"), nil, dir)
      assert.equal(row[2], status)
      assert.equal(row[3], out)
    end
    h.write(dir .. "/c", "short")
    local out, _, status = vexan("inspect " .. h.q(dir .. "/c"), nil, dir)
    assert.equal(1, status)
    assert.matches("shorter than the 128%-byte header", out)
  end)

  it("makes a key pair, printing only its public part, and uses it for RSA", function()
    local out, _, status = vexan("keygen --out " .. h.q(dir .. "/k"), nil, dir)
    assert.equal(0, status)
    local n, e = out:match("^n=(%x+)\ne=(%x+)\n$")
    assert.equal(256, #n)
    assert.equal("010001", e)
    local file = h.read(dir .. "/k")
    assert.matches("^n=" .. n .. "\ne=010001\nd=%x+\n$", file)
    assert.equal("-rw-------", (h.run("ls -l " .. h.q(dir .. "/k"))):sub(1, 10))
    local c
    c, _, status = vexan("rsa-encrypt 'to the device' --key-file " .. h.q(dir .. "/k"), nil, dir)
    assert.equal(0, status)
    assert.equal("to the device\n", (vexan("rsa-decrypt " .. c:match("%x+") .. " --key-file " .. h.q(dir .. "/k"), nil, dir)))
  end)

  it("reports RSA failures on stderr with status 1", function()
    vexan("keygen --out " .. h.q(dir .. "/k"), nil, dir)
    h.write(dir .. "/pub", (h.read(dir .. "/k"):gsub("d=%x+\n", "")))
    h.write(dir .. "/junk", "no key here")
    local rows = {
      "rsa-encrypt " .. string.rep("x", 118) .. " --key-file " .. h.q(dir .. "/k"),
      "rsa-decrypt 00 --key-file " .. h.q(dir .. "/k"),
      "rsa-decrypt 00 --key-file " .. h.q(dir .. "/pub"),
      "rsa-encrypt x --key-file " .. h.q(dir .. "/junk"),
      "rsa-encrypt x --key-file " .. h.q(dir .. "/missing"),
    }
    for _, args in ipairs(rows) do
      local out, err, status = vexan(args, nil, dir)
      assert.equal(1, status, args)
      assert.equal("", out, args)
      assert.is_truthy(err:match("^vexan: "), args)
    end
  end)
end)
