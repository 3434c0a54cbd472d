-- vexan seal / vexan open, run as a user runs them: round trips through
-- files and pipes, the model opening what the tool sealed under a
-- passphrase, and the reason given for each failure.
local h = require("helpers")

local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
local KEY = "cli key 16 bytes"

-- Runs a shell command line in |dir| with the tool as $V; returns standard
-- output, standard error and exit status.
local function run(dir, line)
  local err = dir .. "/stderr"
  local p = io.popen("cd " .. h.q(dir) .. " && V=" .. h.q(TOOL) .. " && { " .. line .. "; } 2>" .. h.q(err)
    .. "; echo \"~$?\"")
  local out = p:read("*a")
  p:close()
  local body, status = out:match("^(.*)~(%d+)\n$")
  return body, h.read(err), tonumber(status)
end

describe("vexan seal and open", function()
  local dir, plain
  before_each(function()
    dir = h.tmpdir()
    local t = {}
    for i = 1, 3 * 65536 + 9 do t[i] = string.char((i * 11) % 256) end
    plain = table.concat(t)
    h.write(dir .. "/plain", plain)
    h.write(dir .. "/pass", "correct horse battery\n")
  end)
  after_each(function() h.cleanup(dir) end)

  local rows = {
    { "files, --key", "$V seal plain s --key '" .. KEY .. "' && $V open s back --key '" .. KEY .. "'" },
    { "files, --passphrase-file", "$V seal plain s --passphrase-file pass && $V open s back --passphrase-file=pass" },
    { "files, --passphrase from standard input",
      "echo 'correct horse battery' | $V seal plain s --passphrase && $V open s back --passphrase < pass" },
    { "pipe to pipe", "cat plain | $V seal - - --key '" .. KEY .. "' | $V open - - --key '" .. KEY .. "' > back" },
  }
  for _, r in ipairs(rows) do
    it("round-trips " .. r[1], function()
      local out, err, status = run(dir, r[2])
      assert.equal(0, status, err)
      assert.equal("", out)
      assert.is_true(h.read(dir .. "/back") == plain)
    end)
  end

  it("seals under a passphrase what the independent model opens with scrypt", function()
    local _, err, status = run(dir, "$V seal plain s --passphrase-file pass")
    assert.equal(0, status, err)
    local model = os.getenv("VEXAN_MODEL") or "../model/sealed_model.py"
    local _, ok = h.tool("/usr/bin/python3 " .. h.q(model) .. " open-passphrase " .. h.tohex("correct horse battery")
      .. " " .. h.q(dir .. "/s") .. " " .. h.q(dir .. "/back"))
    assert.is_true(ok)
    assert.is_true(h.read(dir .. "/back") == plain)
  end)

  -- The passphrase of a file is its first line, read as standard input's
  -- one line is: opened with that line typed to --passphrase.
  local long = string.rep("p", 1024)
  local lines = {
    { "a \\r\\n line end and lines after it", "printf 'pw\\r\\nnext\\n' > f", "pw" },
    { "no line end", "printf 'pw' > f", "pw" },
    { "a carriage return before the end kept", "printf 'pw\\r' > f", "pw\\r" },
    { "1024 bytes and \\r\\n", "printf '" .. long .. "\\r\\n' > f", long },
    { "a FIFO", "mkfifo f && (printf 'pw\\nnext' > f &)", "pw" },
  }
  for _, r in ipairs(lines) do
    it("takes the first line of a passphrase file: " .. r[1], function()
      local _, err, status = run(dir, r[2] .. " && $V seal plain s --passphrase-file f && printf '" .. r[3]
        .. "' | $V open s back --passphrase")
      assert.equal(0, status, err)
      assert.is_true(h.read(dir .. "/back") == plain)
    end)
  end

  local failures = {
    { "wrong key", "$V seal plain s --key '" .. KEY .. "' && $V open s back --key 'other key 16 byt'",
      "vexan: cannot open s: wrong key" },
    { "wrong passphrase", "$V seal plain s --passphrase-file pass && echo nope > p2 && $V open s back --passphrase-file p2",
      "vexan: cannot open s: wrong key" },
    { "key for a passphrase", "$V seal plain s --passphrase-file pass && $V open s back --key '" .. KEY .. "'",
      "vexan: cannot open s: wrong key" },
    { "cut", "$V seal plain s --key '" .. KEY .. "' && head -c 65608 s > c && $V open c back --key '" .. KEY .. "'",
      "vexan: cannot open c: cut short" },
    { "legacy container", "$V encrypt-file plain s --key '" .. KEY .. "' && $V open s back --key '" .. KEY .. "'",
      "vexan: cannot open s: not a sealed text" },
    -- (Its body is no whole number of blocks: not a container, not a damaged one.)
    { "sealed file to decrypt-file", "$V seal plain s --key '" .. KEY .. "' && $V decrypt-file s back --key '" .. KEY
      .. "'", "vexan: cannot decrypt s: wrong magic number (not a container)" },
    { "key not 16 bytes: nothing is completed", "$V seal plain back --key 'fifteen bytes!!'",
      "vexan: the key from --key is not 16 bytes: seal takes exactly 16" },
    { "empty passphrase", ": > empty && $V seal plain back --passphrase-file empty",
      "vexan: empty passphrase in empty" },
    { "empty first line", "printf '\\r\\npw\\n' > e && $V seal plain back --passphrase-file e",
      "vexan: empty passphrase in e" },
    { "passphrase file over 1024 bytes",
      "printf '" .. string.rep("p", 1025) .. "\\n' > l && $V seal plain back --passphrase-file l",
      "vexan: the passphrase from l is longer than 1024 bytes" },
    { "passphrase file a directory", "mkdir d && $V seal plain back --passphrase-file d",
      "vexan: cannot read key file d: Is a directory" },
  }
  for _, f in ipairs(failures) do
    it("fails with the reason and writes nothing: " .. f[1], function()
      local _, err, status = run(dir, f[2])
      assert.equal(1, status, err)
      assert.equal(f[3], err:match("([^\n]*)\n$"))
      assert.is_false(h.exists(dir .. "/back"))
    end)
  end

  it("leaves a file written in place as it was unless every segment authenticates", function()
    local _, _, root = run(dir, "[ \"$(id -u)\" = 0 ] && command -v setpriv >/dev/null")
    if root ~= 0 then
      io.stderr:write("\nskipped: another user's file needs root and setpriv\n")
      return
    end
    -- Another user's file, open to all, in a directory the caller may
    -- write: no new file can be given its owner, so it is written in place.
    assert.equal(0, select(3, run(dir, "chmod 755 . && mkdir in && chmod 777 in && $V seal plain in/s --key '"
      .. KEY .. "' && chmod 644 in/s && echo precious > in/f && chmod 666 in/f")))
    local nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups $V "
    local cases = {
      { "wrong key", "open in/s in/f --key 'other key 16 byt'", "wrong key" },
      { "a forged last segment", "open in/bad in/f --key '" .. KEY .. "'", "damaged or forged" },
      { "not sealed", "open plain in/f --key '" .. KEY .. "'", "not a sealed text" },
    }
    local s = h.read(dir .. "/in/s")
    local at = #s - 20
    h.write(dir .. "/in/bad", s:sub(1, at - 1) .. string.char((s:byte(at) + 1) % 256) .. s:sub(at + 1))
    for _, r in ipairs(cases) do
      local _, err, status = run(dir, nobody .. r[2])
      assert.equal(1, status, r[1])
      assert.truthy(err:find(r[3], 1, true), err)
      assert.equal("precious\n", h.read(dir .. "/in/f"), r[1])
    end
    assert.equal(0, select(3, run(dir, nobody .. "open in/s in/f --key '" .. KEY .. "'")))
    assert.equal(plain, h.read(dir .. "/in/f"))
    assert.equal("root", (select(1, run(dir, "stat -c %U in/f")):gsub("\n$", "")))
  end)

  it("times its progress from when the key is had, not from when it was asked for", function()
    h.write(dir .. "/big", string.rep(plain, 40))
    local units = { B = 1, KiB = 1024, MiB = 1024 ^ 2, GiB = 1024 ^ 3 }
    for _, c in ipairs({ "seal big s", "open s back" }) do
      -- The key comes two seconds late; a rate counted from the start of the
      -- tool would say that the first bytes took that long.
      local _, err, status = run(dir, "(sleep 2; echo '" .. KEY .. "') | $V " .. c .. " --key - --progress")
      assert.equal(0, status, err)
      for done, du, rate, ru in err:gmatch("\r([%d.]+) (%a+) of [^,]*, ([%d.]+) (%a+)/s") do
        local seconds = tonumber(done) * units[du] / (tonumber(rate) * units[ru])
        assert.is_true(seconds < 1.5, c .. ": " .. done .. " " .. du .. " at " .. rate .. " " .. ru .. "/s")
      end
    end
    assert.equal(h.read(dir .. "/big"), h.read(dir .. "/back"))
  end)

  it("reports a write that fails only at the last segment, leaving nothing", function()
    -- A size limit just below the whole output: every write but the last
    -- succeeds, so only the end of the threaded writer can tell.
    local big = string.rep(plain, 2):sub(1, 5 * 65536 + 3000)
    h.write(dir .. "/big", big)
    local _, err, status = run(dir, "$V seal big s --key '" .. KEY .. "'")
    assert.equal(0, status, err)
    local unit = tonumber((run(dir, "(trap '' XFSZ; ulimit -f 1; head -c 4096 /dev/zero > probe) 2>/dev/null;"
      .. " wc -c < probe")))
    for _, c in ipairs({ { "seal big out", #h.read(dir .. "/s") }, { "open s out", #big } }) do
      local limit = math.floor((c[2] - 1) / unit)
      _, err, status = run(dir, "trap '' XFSZ; ulimit -f " .. limit .. "; $V " .. c[1] .. " --key '" .. KEY .. "'")
      assert.equal(1, status, c[1] .. ": " .. err)
      assert.equal("File too large", err:match(": ([^:\n]*)\n$"), err)
      assert.is_false(h.exists(dir .. "/out"), c[1])
    end
  end)

  it("draws progress only at a terminal or when asked, and erases it before an error", function()
    -- 5 MiB, a pause past the first redraw, then 5 MiB more: a line is due.
    local source = "(head -c 5242880 /dev/zero; sleep 1; head -c 5242880 /dev/zero) | "
    local unit = tonumber((run(dir, "(trap '' XFSZ; ulimit -f 1; head -c 4096 /dev/zero > probe) 2>/dev/null;"
      .. " wc -c < probe")))
    -- A destination that takes 6 MiB: the write after the line fails.
    local limit = "trap '' XFSZ; ulimit -f " .. math.floor(6291456 / unit) .. "; "
    for _, c in ipairs({ "seal -", "encrypt-file -" }) do
      local _, err, status = run(dir, source .. "$V " .. c .. " whole --key '" .. KEY .. "'")
      assert.equal(0, status, err)
      assert.equal("", err, c .. ": standard error is no terminal")
      _, err, status = run(dir, source .. "(" .. limit .. "$V " .. c .. " out --key '" .. KEY .. "' --progress)")
      assert.equal(1, status, err)
      assert.truthy(err:find("\r[%d.]+ MiB"), c .. ": no progress was drawn: " .. err)
      -- The message starts a line of its own: nothing of the progress line
      -- before it since the last carriage return.
      assert.equal("", err:match("([^\r\n]*)vexan: [^\n]*File too large\n$"), c .. ": " .. err)
      assert.is_false(h.exists(dir .. "/out"), c)
    end
  end)

  it("refuses a key and a passphrase together, as a usage error", function()
    local _, err, status = run(dir, "$V seal plain s --key k --passphrase-file pass")
    assert.equal(2, status)
    assert.truthy(err:match("give a key or a passphrase, not both"), err)
  end)
end)
