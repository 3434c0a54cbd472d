-- vexan seal / vexan open, run as a user runs them: round trips through
-- files and pipes, the model opening what the tool sealed under a
-- passphrase, and the reason given for each failure.
local h = require("helpers")

local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
local KEY = "cli key 16 bytes"
local HEX = "00112233445566778899aabbccddeeff"
local MAKE = "vexan new-key makes a key file"
local SEALED_FILE = "vexan: cannot decrypt s: a sealed file, not a container: open it with vexan open "
  .. "(vexan.box.open_file in Lua)"

-- Under emulation a passphrase is sealed with scrypt's work factor 10, not
-- the default 18: the same code at 1/256 of the emulated work (the default
-- is checked by the runs on this machine, and age_interop_spec's).
local function cheap(line)
  if not h.EMULATED then return line end
  return (line:gsub("%$V seal [^&|;]*", function(cmd)
    if cmd:find("--passphrase", 1, true) then return (cmd:gsub("^%$V seal ", "$V seal --work-factor 10 ")) end
  end))
end

local function run(dir, line) return h.in_dir(dir, TOOL, cheap(line)) end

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

  -- seal --passphrase writes age files now; what earlier versions sealed
  -- under a passphrase keeps opening.
  it("opens what the independent model sealed under a passphrase in the sealed format", function()
    local model = os.getenv("VEXAN_MODEL") or "../model/sealed_model.py"
    local _, ok = h.tool("/usr/bin/python3 " .. h.q(model) .. " seal-passphrase " .. h.tohex("correct horse battery")
      .. " " .. h.q(dir .. "/plain") .. " " .. h.q(dir .. "/s"))
    assert.is_true(ok)
    assert.equal("VXBOX", h.read(dir .. "/s"):sub(1, 5))
    local _, err, status = run(dir, "$V open s back --passphrase-file pass")
    assert.equal(0, status, err)
    assert.is_true(h.read(dir .. "/back") == plain)
    _, err, status = run(dir, "cat s | $V open - back2 --passphrase-file pass")
    assert.equal(0, status, err)
    assert.is_true(h.read(dir .. "/back2") == plain)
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
      "vexan: cannot open s: wrong passphrase" },
    { "key for a passphrase", "$V seal plain s --passphrase-file pass && $V open s back --key '" .. KEY .. "'",
      "vexan: cannot open s: sealed under a passphrase, not a key: vexan open --passphrase or --passphrase-file "
      .. "opens it" },
    { "passphrase for a key", "$V seal plain s --key '" .. KEY .. "' && $V open s back --passphrase-file pass",
      "vexan: cannot open s: sealed under a key, not a passphrase: give --key, --key-hex or --key-file" },
    { "cut", "$V seal plain s --key '" .. KEY .. "' && head -c 65608 s > c && $V open c back --key '" .. KEY .. "'",
      "vexan: cannot open c: cut short" },
    { "legacy container", "$V encrypt-file plain s --key '" .. KEY .. "' && $V open s back --key '" .. KEY .. "'",
      "vexan: cannot open s: a legacy container, not sealed: decrypt it with vexan decrypt-file "
      .. "(vexan.aes_dec_file in Lua)" },
    { "plain text", "$V open plain back --key '" .. KEY .. "'",
      "vexan: cannot open plain: not sealed (neither the sealed bytes nor their hex text)" },
    -- (Its body is no whole number of blocks: not a container, not a damaged one.)
    { "sealed file to decrypt-file", "$V seal plain s --key '" .. KEY .. "' && $V decrypt-file s back --key '" .. KEY
      .. "'", SEALED_FILE },
    { "a short sealed file to decrypt-file", ": > e && $V seal e s --key '" .. KEY .. "' && $V decrypt-file s back "
      .. "--key '" .. KEY .. "'", SEALED_FILE },
    { "a sealed file to inspect", "$V seal plain s --key '" .. KEY .. "' && $V inspect s",
      "vexan: s: a sealed file, not a container: open it with vexan open (vexan.box.open_file in Lua)" },
    { "key not 16 bytes: nothing is completed", "$V seal plain back --key 'fifteen bytes!!'",
      "vexan: the key from --key has 15 bytes: seal takes exactly 16 bytes or 32 hex digits (" .. MAKE .. ")" },
    { "a key file of 16 bytes and a newline", "echo '" .. KEY .. "' > k && $V seal plain back --key-file k",
      "vexan: the key from key file k has 17 bytes, 16 and a newline (as echo writes them): seal takes the 16 "
      .. "bytes alone (printf '%s' writes no newline) or 32 hex digits (" .. MAKE .. ")" },
    { "a key file far too long", "head -c 100 plain > k && $V seal plain back --key-file k",
      "vexan: the key from key file k has more than 34 bytes: seal takes 16 bytes or 32 hex digits (" .. MAKE .. ")" },
    { "hex digits to --key", "$V seal plain back --key " .. HEX,
      "vexan: the key from --key has 32 characters: --key takes the 16 bytes themselves, --key-hex takes 32 hex "
      .. "digits" },
    { "--key-hex of 31 digits", "$V seal plain back --key-hex " .. HEX:sub(2),
      "vexan: --key-hex takes 32 hex digits (16 bytes), as openssl rand -hex 16 prints them" },
    { "--key-hex not hex", "$V seal plain back --key-hex " .. HEX:sub(2) .. "g",
      "vexan: --key-hex takes 32 hex digits (16 bytes), as openssl rand -hex 16 prints them" },
    { "a key file of 32 hex digits and a space", "printf '%s \\n' " .. HEX .. " > k && $V seal plain back --key-file k",
      "vexan: the key from key file k has 34 bytes: seal takes exactly 16 bytes or 32 hex digits (" .. MAKE .. ")" },
    { "a missing passphrase file", "$V seal plain back --passphrase-file nope",
      "vexan: cannot read passphrase file nope: No such file or directory" },
    { "empty passphrase", ": > empty && $V seal plain back --passphrase-file empty",
      "vexan: empty passphrase in empty" },
    { "empty first line", "printf '\\r\\npw\\n' > e && $V seal plain back --passphrase-file e",
      "vexan: empty passphrase in e" },
    { "passphrase file over 1024 bytes",
      "printf '" .. string.rep("p", 1025) .. "\\n' > l && $V seal plain back --passphrase-file l",
      "vexan: the passphrase from l is longer than 1024 bytes" },
    { "passphrase file a directory", "mkdir d && $V seal plain back --passphrase-file d",
      "vexan: cannot read passphrase file d: Is a directory" },
    { "new-key over an existing file", "echo old > k && $V new-key -o k",
      "vexan: cannot write k: File exists (new-key never replaces a file)" },
    { "passphrase line over 64 KiB", "head -c 70000 /dev/zero | tr '\\0' p > l && $V seal plain back --passphrase-file l",
      "vexan: the passphrase from l is longer than 1024 bytes" },
    { "passphrase line over 64 KiB on standard input",
      "head -c 70000 /dev/zero | tr '\\0' p | $V seal plain back --passphrase",
      "vexan: the passphrase from standard input is longer than 1024 bytes" },
    -- Scrypt parameters within the limits that OpenSSL refuses (N >= 2^(16 r)):
    -- told before any work, not as a failed cipher.
    { "scrypt N = 2^20 with r = 1", "printf 'VXBOX\\032\\001\\001\\024\\001\\001' > f && head -c 148 /dev/zero >> f"
      .. " && $V open f back --passphrase-file pass", "vexan: cannot open f: a sealed format this version does not know" },
  }
  for _, f in ipairs(failures) do
    it("fails with the reason and writes nothing: " .. f[1], function()
      local _, err, status = run(dir, f[2])
      assert.equal(1, status, err)
      assert.equal(f[3], err:match("([^\n]*)\n$"))
      assert.is_false(h.exists(dir .. "/back"))
    end)
  end

  it("makes keys with new-key: a new file of mode 600, never replaced, or hex on standard output", function()
    local out, err, status = run(dir, "umask 0 && $V new-key -o k && stat -c %a:%s k")
    assert.equal(0, status, err)
    assert.equal("600:16\n", out)
    local key = h.read(dir .. "/k")
    -- Nothing at the path is replaced or written through: a file, a link
    -- to it, a link to nowhere.
    for _, line in ipairs({ "$V new-key -o k", "ln -s k link && $V new-key --out link",
      "ln -s nowhere dangling && $V new-key -o dangling" }) do
      _, err, status = run(dir, line)
      assert.equal(1, status, line)
      assert.truthy(err:find("^vexan: cannot write "), err)
    end
    assert.is_true(h.read(dir .. "/k") == key)
    assert.is_false(h.exists(dir .. "/nowhere"))
    -- Hex on standard output, with -o - or without -o, each a fresh key.
    out, err, status = run(dir, "$V new-key -o - && $V new-key")
    assert.equal(0, status, err)
    local a, b = out:match("^(%x+)\n(%x+)\n$")
    assert.equal(32, #a)
    assert.are_not.equal(a, b)
  end)

  it("takes the key as 32 hex digits: --key-hex, a key file of them, the bytes they stand for", function()
    h.write(dir .. "/raw", h.fromhex(HEX))
    h.write(dir .. "/hex", HEX .. "\n")
    h.write(dir .. "/crlf", HEX:upper() .. "\r\n")
    local ways = { "--key-hex " .. HEX, "--key-hex " .. HEX:upper(), "--key-file raw", "--key-file hex",
      "--key-file crlf", "--key - < hex" }
    for i, seal in ipairs(ways) do
      local open = ways[i % #ways + 1]
      local _, err, status = run(dir, "$V seal plain s " .. seal .. " && $V open s back " .. open)
      assert.equal(0, status, seal .. " / " .. open .. ": " .. err)
      assert.is_true(h.read(dir .. "/back") == plain, seal)
    end
    -- The legacy commands keep their contract: the key is its bytes.
    local out, err, status = run(dir, "$V encrypt x --key-hex " .. HEX)
    assert.equal(2, status, out .. err)
    assert.truthy(err:find("encrypt takes no option --key-hex", 1, true), err)
  end)

  it("opens the hex text of a sealed message as it opens its bytes", function()
    local _, err, status = run(dir, "$V seal plain s --key '" .. KEY .. "'")
    assert.equal(0, status, err)
    local sealed = h.read(dir .. "/s")
    local texts = { { "lower case", h.tohex(sealed):lower() }, { "upper case and a newline", h.tohex(sealed) .. "\n" },
      { "a CRLF", h.tohex(sealed) .. "\r\n" } }
    for _, t in ipairs(texts) do
      h.write(dir .. "/t", t[2])
      for _, line in ipairs({ "$V open t back --key '" .. KEY .. "'", "cat t | $V open - back --key '" .. KEY .. "'" }) do
        os.remove(dir .. "/back")
        local _
        _, err, status = run(dir, line)
        assert.equal(0, status, t[1] .. ": " .. err)
        assert.is_true(h.read(dir .. "/back") == plain, t[1])
      end
    end
    -- Damage in the text is damage in the message; the text must be whole.
    local hex = h.tohex(sealed)
    local bad = {
      { "a digit changed", hex:sub(1, 200) .. (hex:sub(201, 201) == "0" and "1" or "0") .. hex:sub(202),
        "damaged or forged" },
      { "a non-digit in the body", hex:sub(1, 200) .. "x" .. hex:sub(202), "damaged or forged" },
      { "cut by one digit", hex:sub(1, -2), "damaged or forged" },
      { "text after it", hex .. "\nmore\n", "damaged or forged" },
    }
    -- Text after a line end that ends a whole read of the digits: the
    -- 32,775 bytes after the header are 65,550 digits and "\r\n", one read.
    h.write(dir .. "/short", plain:sub(1, 32759))
    _, err, status = run(dir, "$V seal short s2 --key '" .. KEY .. "'")
    assert.equal(0, status, err)
    bad[#bad + 1] = { "text after a line end at the end of a read", h.tohex(h.read(dir .. "/s2")) .. "\r\nmore\n",
      "damaged or forged" }
    for _, b in ipairs(bad) do
      h.write(dir .. "/t", b[2])
      os.remove(dir .. "/back")
      local _
      _, err, status = run(dir, "$V open t back --key '" .. KEY .. "'")
      assert.equal(1, status, b[1])
      assert.equal("vexan: cannot open t: " .. b[3] .. "\n", err, b[1])
      assert.is_false(h.exists(dir .. "/back"), b[1])
    end
  end)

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
      { "not sealed", "open plain in/f --key '" .. KEY .. "'", "not sealed (neither the sealed bytes nor their hex text)" },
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
    -- The plaintext waits in a private temporary until it authenticates:
    -- with nowhere to keep it, nothing is written.
    local _, err, status = run(dir, "TMPDIR=/nonexistent " .. nobody .. "open in/s in/f --key '" .. KEY .. "'")
    assert.equal(1, status, err)
    assert.truthy(err:find("(keeping the plaintext in /nonexistent: ", 1, true), err)
    assert.equal("precious\n", h.read(dir .. "/in/f"))
    assert.equal(0, select(3, run(dir, nobody .. "open in/s in/f --key '" .. KEY .. "'")))
    assert.equal(plain, h.read(dir .. "/in/f"))
    assert.equal("root", (select(1, run(dir, "stat -c %U in/f")):gsub("\n$", "")))
  end)

  it("times its progress from when the key is had, not from when it was asked for", function()
    h.write(dir .. "/big", string.rep(plain, 40))
    local units = { B = 1, KiB = 1024, MiB = 1024 ^ 2, GiB = 1024 ^ 3 }
    for _, c in ipairs({ "seal big s", "open s back" }) do
      -- The key comes two seconds late; a rate counted from the start of the
      -- tool would say that the first bytes took that long. Counted from the
      -- key, no line says more time than passed between the key's sending
      -- and the tool's end, however slow the machine (the figures, of two or
      -- three digits, are off by up to a tenth).
      local _, err, status = run(dir, "(sleep 2; date +%s.%N > sent; echo '" .. KEY .. "') | $V " .. c
        .. " --key - --progress && date +%s.%N > ended")
      assert.equal(0, status, err)
      local took = tonumber(h.read(dir .. "/ended")) - tonumber(h.read(dir .. "/sent"))
      for done, du, rate, ru in err:gmatch("\r([%d.]+) (%a+) of [^,]*, ([%d.]+) (%a+)/s") do
        local seconds = tonumber(done) * units[du] / (tonumber(rate) * units[ru])
        assert.is_true(seconds < took * 1.15 + 0.1, c .. ": " .. done .. " " .. du .. " at " .. rate .. " " .. ru
          .. "/s, " .. took .. " s after the key")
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
