-- The vexan command-line tool, run as a user runs it: its outputs against
-- the openssl tool, the reason it gives for each failure, and what keygen
-- does to whatever already exists at its path.
local h = require("helpers")

-- A shell command prefix: the tool, under an emulator when cross-built.
local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
local KEY = "cli key 16 bytes"

-- Runs the tool in |dir|; returns standard output, standard error and exit
-- status. Standard input is |stdin|, or empty.
local function vexan(args, stdin, dir)
  local err = dir .. "/stderr"
  h.write(dir .. "/stdin", stdin or "")
  local p = io.popen("cd " .. h.q(dir) .. " && " .. TOOL .. " " .. args .. " 2>" .. h.q(err)
    .. " <" .. h.q(dir .. "/stdin") .. "; echo \"~$?\"")
  local out = p:read("*a")
  p:close()
  local body, status = out:match("^(.*)~(%d+)\n$")
  return body, h.read(err), tonumber(status)
end

local function sh(cmd)
  local out, ok = h.run(cmd)
  assert(ok, cmd)
  return out
end

-- The last line a failing run wrote to standard error.
local function last_line(text)
  return text:match("([^\n]*)\n$")
end

-- The kind of what is at |path| (a link is not followed), where a link
-- points and the bytes of a regular file.
local function state(path)
  local kind = h.run("stat -c %F " .. h.q(path) .. " 2>/dev/null") or ""
  local link = h.run("readlink " .. h.q(path) .. " 2>/dev/null") or ""
  return kind .. link .. (kind == "regular file\n" and h.read(path) or "")
end

local function can_mount_tmpfs(dir)
  local _, ok = h.run("mount -t tmpfs -o size=1m tmpfs " .. h.q(dir) .. " 2>/dev/null")
  if not ok then io.stderr:write("\nskipped: cannot mount a 1 MiB tmpfs here (needs root)\n") end
  return ok
end

local on_tty = h.on_tty

describe("the vexan tool", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("prints its usage on --help, and on bad usage one line and a pointer to it, status 2", function()
    local out, _, status = vexan("--help", nil, dir)
    assert.equal(0, status)
    assert.matches("^usage: vexan %[OPTIONS%] COMMAND", out)
    assert.matches("encrypt [TEXT] KEY", out, nil, true)
    assert.matches("keygen --out PATH [--force]", out, nil, true)
    assert.matches("The legacy commands (encrypt-file, decrypt-file,\nencrypt, decrypt)", out, nil, true)
    -- The manual page documents every command and option the help names.
    local manual = h.read("../../debian/vexan.1"):gsub("\\%-", "-"):gsub("\\f[BIRP]", "")
    local named = {}
    local commands = "\n" .. out:match("\nCommands:\n(.-)\n\n")
    for command in commands:gmatch("\n  ([a-z][a-z-]+) ") do named[#named + 1] = command end
    -- "--opt=value" stands for any option.
    for option in out:gsub("%-%-opt", ""):gmatch("%-%-[a-z][a-z-]+") do named[#named + 1] = option end
    assert.is_truthy(#named > 15)
    for _, word in ipairs(named) do
      assert.is_truthy(manual:find("\n%.[A-Z][A-Z]?[^\n]*[ \"]" .. word:gsub("%-", "%%-") .. "[ \"\n]"), word)
    end
    -- After a command, --help is that command's.
    local encrypt = vexan("encrypt x --help --key k", nil, dir)
    assert.matches("^usage: vexan encrypt %[TEXT%] KEY\n", encrypt)
    assert.equal(encrypt, (vexan("help encrypt", nil, dir)))
    assert.equal(out, (vexan("help", nil, dir)))
    -- Each row: the arguments, standard input, the message.
    local rows = {
      { "", nil, "no command given" },
      { "bogus", nil, "unknown command bogus" },
      { "encrypt", nil, "encrypt needs a key: --key KEY, --key -, or --key-file PATH" },
      { "encrypt a b --key k", nil, "encrypt expects at most one TEXT" },
      { "encrypt a --nope x", nil, "unknown option --nope" },
      { "encrypt a --nope=x", nil, "unknown option --nope" },
      { "-z encrypt a --key k", nil, "unknown option -z" },
      { "-x s encrypt a --key k", nil, "encrypt takes no option --signature" },
      { "encrypt a --key", nil, "option --key needs a value" },
      { "encrypt a --key k --key j", nil, "option --key given twice" },
      { "encrypt a --key=k --key=k", nil, "option --key given twice" },
      { "-q encrypt a --key k --quiet", nil, "option --quiet given twice" },
      { "encrypt a --force=yes --key k", nil, "option --force takes no value" },
      { "encrypt a --key k --key-file f", nil, "give --key or --key-file, not both" },
      { "encrypt a", nil, "encrypt needs a key: --key KEY, --key -, or --key-file PATH" },
      { "encrypt-file a --key k", nil, "encrypt-file expects SRC DST" },
      { "inspect a --key k", nil, "inspect takes no option --key" },
      { "keygen", nil, "keygen needs --out PATH: the private key is never printed" },
      { "keygen --force", nil, "keygen needs --out PATH: the private key is never printed" },
      { "keygen x --out k", nil, "keygen expects no arguments besides --out PATH" },
      { "keygen --out -", nil, "keygen --out needs a file: the private key is never printed (./- names a file \"-\")" },
      { "keygen --out k --key k", nil, "keygen takes no option --key" },
      { "encrypt a --key k --force", nil, "encrypt takes no option --force" },
      { "rsa-encrypt x", nil, "rsa-encrypt needs --key-file PATH" },
      { "rsa-decrypt 00 --key k", nil, "rsa-decrypt takes no option --key" },
      { "--quiet --progress inspect a", nil, "--quiet and --progress contradict each other" },
      -- Two readers of standard input would split its bytes between them.
      { "encrypt-file - c --key -", KEY .. "\nplain", "the source and --key - cannot both read standard input" },
      { "encrypt-file /dev/stdin c --key -", KEY .. "\nplain",
        "the source and --key - cannot both read standard input" },
      { "decrypt-file /dev/fd/0 c --key-file -", KEY, "the source and --key-file cannot both read standard input" },
      { "encrypt --key -", KEY .. "\ntext", "the TEXT and --key - cannot both read standard input" },
      { "decrypt --key-file /dev/stdin", KEY, "the HEX and --key-file cannot both read standard input" },
      { "rsa-encrypt --key-file -", "n=AB\ne=03\n", "--key-file and the TEXT cannot both read standard input" },
      { "seal - - --key -", KEY .. "\nplain", "the source and --key - cannot both read standard input" },
      { "open - - --passphrase", "pass\n", "the source and --passphrase cannot both read standard input" },
    }
    -- The pointer names the command's own help once a known command is given.
    local is_command = {}
    for _, word in ipairs(named) do is_command[word] = not word:find("^%-") end
    for _, row in ipairs(rows) do
      local o, err, s = vexan(row[1], row[2], dir)
      local command
      for word in row[1]:gmatch("%S+") do command = command or (is_command[word] and word) end
      assert.equal(2, s, row[1])
      assert.equal("", o, row[1])
      assert.equal("vexan: " .. row[3] .. "\nsee vexan " .. (command and command .. " " or "") .. "--help\n", err,
        row[1])
    end
    assert.is_false(h.exists(dir .. "/k"))
    assert.is_false(h.exists(dir .. "/c"))
    assert.is_false(h.exists(dir .. "/-"))
  end)

  it("takes options anywhere, --opt=value, -- as their end, and prints its version", function()
    -- Each row: the arguments, standard input, the plaintext encrypted.
    local rows = {
      { "encrypt 'a string' --key " .. h.q(KEY), nil, "a string" },
      { "--key " .. h.q(KEY) .. " encrypt 'a string'", nil, "a string" },
      { "encrypt --key=" .. h.q(KEY) .. " 'a string'", nil, "a string" },
      { "encrypt --key " .. h.q(KEY) .. " -- --force", nil, "--force" },
      { "encrypt --key " .. h.q(KEY) .. " -- -q", nil, "-q" },
      { "encrypt --key " .. h.q(KEY) .. " -", "a string\n", "a string" },
      { "encrypt --key " .. h.q(KEY) .. " -- -", "-", "-" },
    }
    for _, row in ipairs(rows) do
      local out, err, status = vexan(row[1], row[2], dir)
      assert.equal(0, status, row[1])
      assert.equal(h.tohex(h.openssl_aes(row[3], KEY, dir)) .. "\n", out, row[1])
      assert.equal("", err, row[1])
    end
    -- Options after the command count, whatever the environment asks.
    assert.equal(h.tohex(h.openssl_aes("a string", KEY, dir)) .. "\n",
      sh("env POSIXLY_CORRECT=1 " .. TOOL .. " encrypt 'a string' --key " .. h.q(KEY)))
    -- --quiet silences the warnings, never the result.
    local out, err = vexan("-q encrypt x --key short", nil, dir)
    assert.equal(h.tohex(h.openssl_aes("x", "short" .. string.rep("\0", 11), dir)) .. "\n", out)
    assert.equal("", err)
    local status
    out, err, status = vexan("--version", nil, dir)
    assert.equal(0, status)
    assert.equal("", err)
    assert.matches("^vexan %d+%.%d+%.%d+ %(OpenSSL %d[^\n]*%)\n$", out)
    assert.equal(out, (vexan("inspect --version", nil, dir)))
  end)

  it("reads the text of a string command from standard input when it is not given", function()
    local hex = h.tohex(h.openssl_aes("a string", KEY, dir))
    h.write(dir .. "/key", KEY)
    local K = " --key-file " .. h.q(dir .. "/key")
    -- Each row: the arguments, standard input, what is printed.
    local rows = {
      { "encrypt" .. K, "a string\n", hex .. "\n" },
      { "encrypt" .. K, "a string\r\n", hex .. "\n" },
      { "encrypt" .. K, "a string", hex .. "\n" },
      -- Only one newline is dropped; a zero byte ends the text, as in the module.
      { "encrypt" .. K, "a string\n\n", h.tohex(h.openssl_aes("a string\n", KEY, dir)) .. "\n" },
      { "encrypt" .. K, "a string\0more\n", hex .. "\n" },
      { "encrypt" .. K, "", "\n" },
      { "decrypt" .. K, hex .. "\n", "a string\n" },
      { "decrypt" .. K, hex:lower(), "a string\n" },
      -- The key's line is all that --key - reads.
      { "encrypt 'a string' --key -", KEY .. "\nnot the key", hex .. "\n" },
    }
    for _, row in ipairs(rows) do
      local out, err, status = vexan(row[1], row[2], dir)
      assert.equal(0, status, row[1])
      assert.equal("", err, row[1])
      assert.equal(row[3], out, row[1])
    end
    -- A text as long as standard input gives: beyond what an argument may be
    -- (128 KiB; under emulation 200,000 bytes, not 3.2 MB, whose hex text
    -- the emulated Lua builds for seconds).
    local long = string.rep("0123456789abcdef", h.EMULATED and 12500 or 200000)
    local out = vexan("encrypt" .. K, long, dir)
    assert.equal(h.tohex(h.openssl_aes(long, KEY, dir)) .. "\n", out)
    vexan("keygen --out " .. h.q(dir .. "/rsa"), nil, dir)
    local c, _, status = vexan("rsa-encrypt --key-file " .. h.q(dir .. "/rsa"), "to the device\n", dir)
    assert.equal(0, status)
    assert.equal("to the device\n", (vexan("rsa-decrypt --key-file " .. h.q(dir .. "/rsa"), c, dir)))
  end)

  it("takes - as standard input or output, and --key - as exactly one line", function()
    local plain = "ABCDEFGHIJ"
    h.write(dir .. "/plain", plain)
    h.write(dir .. "/key", KEY)
    local container = "\0\0\0\10\0\0\172\172" .. string.rep("\0", 120) .. h.openssl_aes(plain, KEY, dir)
    h.write(dir .. "/c", container)
    local K = " --key-file key"
    -- Each row: the arguments, standard input, standard output, the file
    -- written and its bytes.
    local rows = {
      { "encrypt-file plain - --key -", KEY .. "\n", container },
      { "encrypt-file - out" .. K, plain, "", "out", container },
      { "decrypt-file c - --key -", KEY .. "\r\n", plain },
      { "decrypt-file - out" .. K, container, "", "out", plain },
      { "-q decrypt-file - - --key=" .. h.q(KEY), container, plain },
      { "decrypt-file c - --key-file -", KEY, plain },
      { "inspect -", container, "original length: 10 bytes\nmagic: 0000ACAC (right)\n"
        .. "body: 16 bytes (holds the original length)\n" },
    }
    for _, row in ipairs(rows) do
      os.remove(dir .. "/out")
      local out, _, status = vexan(row[1], row[2], dir)
      assert.equal(0, status, row[1])
      assert.equal(row[3], out, row[1])
      if row[4] then assert.equal(row[5], h.read(dir .. "/" .. row[4]), row[1]) end
      assert.is_false(h.exists(dir .. "/-"), row[1])
    end
    -- A line without end is not read for ever.
    local out, err, status = vexan("encrypt x --key -", string.rep("k", 70000), dir)
    assert.equal(1, status)
    assert.equal("", out)
    assert.equal("vexan: the key line from standard input is longer than 64 KiB\n", err)
    -- Key and data on one standard input: refused, nothing written, where the
    -- key once took 19 bytes and the container lost the data's first two.
    out, err, status = vexan("encrypt-file /dev/stdin o --key -", "0123456789abcdef\nABCDEFGHIJ", dir)
    assert.equal(2, status)
    assert.equal("", out)
    assert.matches("cannot both read standard input", err)
    assert.is_false(h.exists(dir .. "/o"))
    -- --quiet: no diagnostic lines.
    out, err, status = vexan("decrypt-file c p3 --quiet" .. K, nil, dir)
    assert.equal(0, status)
    assert.equal("", out .. err)
    assert.equal(plain, h.read(dir .. "/p3"))
    -- Standard input is read from where the shell left it, as cat - reads
    -- it, not from the start of the file behind it.
    for _, c in ipairs({ { "encrypt-file - o2", "decrypt-file o2 -" }, { "seal - o2", "open o2 -" },
      { "decrypt-file - o3", nil } }) do
      local input = c[2] and "plain" or "prefixed"
      h.write(dir .. "/prefixed", "ABCD" .. container)
      sh("cd " .. h.q(dir) .. " && { dd bs=4 count=1 of=/dev/null 2>/dev/null; " .. TOOL .. " -q " .. c[1] .. K
        .. "; } < " .. input)
      if c[2] then
        assert.equal(plain:sub(5), sh("cd " .. h.q(dir) .. " && " .. TOOL .. " -q " .. c[2] .. K), c[1])
      else
        assert.equal(plain, h.read(dir .. "/o3"), c[1])
      end
    end
    assert.equal("original length: 10 bytes\nmagic: 0000ACAC (right)\nbody: 16 bytes (holds the original length)\n",
      sh("cd " .. h.q(dir) .. " && { dd bs=4 count=1 of=/dev/null 2>/dev/null; " .. TOOL .. " inspect -; } < prefixed"))
    -- Pipe to pipe spools to $TMPDIR: a failure there is said to be the
    -- spool's, not standard input's.
    local line = "cd " .. h.q(dir) .. " && cat plain | TMPDIR=" .. h.q(dir .. "/none") .. " " .. TOOL
      .. " encrypt-file - -" .. K .. " 2>&1 | cat"
    assert.equal("vexan: cannot encrypt -: No such file or directory (spooling the source to " .. dir
      .. "/none: an input of unknown size is copied there first)\n", sh(line))
  end)

  it("encrypts and decrypts strings as the openssl tool does, with the key of any source", function()
    h.write(dir .. "/key", KEY)
    h.write(dir .. "/long", KEY .. "and more")
    h.write(dir .. "/short", "short")
    local zero_completed = "short" .. string.rep("\0", 11)
    -- Each row: the key options, standard input, the 16 key bytes, the warning.
    local rows = {
      { "--key " .. h.q(KEY), nil, KEY, nil },
      { "--key -", KEY .. "\n", KEY, nil },
      { "--key -", KEY .. "\r\n", KEY, nil },
      { "--key -", KEY, KEY, nil },
      { "--key-file " .. h.q(dir .. "/key"), nil, KEY, nil },
      { "--key-file /dev/stdin", KEY, KEY, nil },
      { "--key " .. h.q(KEY .. "and more"), nil, KEY, "has more than 16 bytes; only its first 16 are used" },
      { "--key -", KEY .. "x\n", KEY, "from standard input has more than 16 bytes" },
      { "--key-file " .. h.q(dir .. "/long"), nil, KEY, "from key file .*/long has more than 16 bytes" },
      { "--key short", nil, zero_completed, "has 5 bytes; it is completed with zero bytes to 16" },
      { "--key -", "short\n", zero_completed, "from standard input has 5 bytes" },
      { "--key-file " .. h.q(dir .. "/short"), nil, zero_completed, "from key file .*/short has 5 bytes" },
    }
    for _, row in ipairs(rows) do
      local out, err, status = vexan("encrypt 'a string' " .. row[1], row[2], dir)
      assert.equal(0, status, row[1])
      assert.equal(h.tohex(h.openssl_aes("a string", row[3], dir)) .. "\n", out, row[1])
      if row[4] then
        assert.matches("^vexan: warning: the key [^\n]*" .. row[4] .. "[^\n]*\n$", err)
      else
        assert.equal("", err, row[1])
      end
      out, _, status = vexan("decrypt " .. out:sub(1, -2) .. " " .. row[1], row[2], dir)
      assert.equal(0, status, row[1])
      assert.equal("a string\n", out, row[1])
    end
    -- The module's string conventions: no text gives no blocks; a plaintext
    -- ends at its first zero byte.
    assert.equal("\n", (vexan("encrypt '' --key " .. h.q(KEY), nil, dir)))
    local hex = h.tohex(h.openssl_aes("ab\0cd", KEY, dir))
    assert.equal("ab\n", (vexan("decrypt " .. hex .. " --key " .. h.q(KEY), nil, dir)))
  end)

  it("encrypts and decrypts a file, the diagnostic lines on stderr, never printing the key", function()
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
    assert.equal("", out)
    assert.equal("CONFIG_QV_AES_MAGIC_NUM:acac!\nhtonl qv_magic_num:acac!\nhtonl org_file_len:e!\n", err)
    -- Decrypted to standard output, the plaintext is all that is there.
    out, err, status = vexan("decrypt-file " .. c .. " /dev/stdout --key " .. h.q(KEY), nil, dir)
    assert.equal(0, status)
    assert.equal("file\0contents\0", out)
    assert.matches("^CONFIG_QV_AES_MAGIC_NUM", err)
  end)

  it("refuses an empty key, writing nothing", function()
    h.write(dir .. "/plain", "x")
    h.write(dir .. "/empty", "")
    -- Each row: the key options, standard input, where the key came from.
    local rows = {
      { "--key ''", nil, "--key" },
      { "--key -", nil, "standard input" },
      { "--key -", "\n", "standard input" },
      { "--key-file " .. h.q(dir .. "/empty"), nil, "key file " .. dir .. "/empty" },
      { "--key-file /dev/null", nil, "key file /dev/null" },
    }
    for _, row in ipairs(rows) do
      local file_command = "encrypt-file " .. h.q(dir .. "/plain") .. " " .. h.q(dir .. "/c")
      for _, command in ipairs({ "encrypt x", "decrypt 00", file_command }) do
        local out, err, status = vexan(command .. " " .. row[1], row[2], dir)
        assert.equal(1, status, command .. " " .. row[1])
        assert.equal("", out)
        assert.equal("vexan: empty key from " .. row[3] .. ": a key is 16 bytes\n", err)
        assert.is_false(h.exists(dir .. "/c"))
      end
    end
  end)

  it("names the file and the reason of each failure", function()
    local d, K = dir, " --key " .. h.q(KEY)
    h.write(d .. "/plain", "plain")
    h.write(d .. "/short", "short")
    h.write(d .. "/magic", "\0\0\0\5\0\0\172\173" .. string.rep("\0", 136))
    h.write(d .. "/past", "\0\0\0\17\0\0\172\172" .. string.rep("\0", 136))
    sh("mkfifo " .. h.q(d .. "/fifo") .. " && mkdir " .. h.q(d .. "/dir"))
    -- Each row: the arguments, the line printed; the status is 1.
    local rows = {
      { "encrypt-file " .. d .. "/missing " .. d .. "/c" .. K, "cannot read " .. d .. "/missing: No such file or directory" },
      { "decrypt-file " .. d .. "/missing " .. d .. "/c" .. K, "cannot read " .. d .. "/missing: No such file or directory" },
      { "encrypt-file " .. d .. "/dir " .. d .. "/c" .. K, "cannot read " .. d .. "/dir: Is a directory" },
      { "encrypt-file " .. d .. "/plain " .. d .. "/c --key-file " .. d .. "/nokey",
        "cannot read key file " .. d .. "/nokey: No such file or directory" },
      { "encrypt hi --key-file " .. d .. "/dir", "cannot read key file " .. d .. "/dir: Is a directory" },
      { "encrypt-file " .. d .. "/plain " .. d .. "/dir" .. K, "cannot write " .. d .. "/dir: Is a directory" },
      { "encrypt-file " .. d .. "/plain " .. d .. "/none/c" .. K, "cannot write " .. d .. "/none/c: No such file or directory" },
      { "encrypt-file " .. d .. "/plain " .. d .. "/dir/" .. K, "cannot write " .. d .. "/dir/: Is a directory" },
      { "decrypt-file " .. d .. "/short " .. d .. "/c" .. K,
        "cannot decrypt " .. d .. "/short: shorter than the 128-byte header" },
      { "decrypt-file " .. d .. "/magic " .. d .. "/c" .. K,
        "cannot decrypt " .. d .. "/magic: wrong magic number (not a container)" },
      { "decrypt-file " .. d .. "/past " .. d .. "/c" .. K,
        "cannot decrypt " .. d .. "/past: original length larger than the body" },
      -- Refused before a byte is written, also where nothing can be taken back.
      { "decrypt-file " .. d .. "/past -" .. K, "cannot decrypt " .. d .. "/past: original length larger than the body" },
      { "inspect " .. d .. "/missing", "cannot read " .. d .. "/missing: No such file or directory" },
      { "inspect " .. d .. "/dir", "cannot read " .. d .. "/dir: Is a directory" },
      { "inspect " .. d .. "/fifo", "cannot read " .. d .. "/fifo: not a regular file" },
      { "inspect /dev/null", "cannot read /dev/null: not a regular file" },
    }
    for _, row in ipairs(rows) do
      local out, err, status = vexan(row[1], nil, dir)
      assert.equal(1, status, row[1])
      assert.equal("", out, row[1])
      assert.equal("vexan: " .. row[2], last_line(err), row[1])
      assert.is_false(h.exists(d .. "/c"), row[1])
    end
    -- A pipe's length is known only at its end: a short header there too.
    local out = sh("printf short | " .. TOOL .. " decrypt-file - " .. h.q(d .. "/c") .. K .. " 2>&1; echo \"~$?\"")
    assert.equal("vexan: cannot decrypt -: shorter than the 128-byte header\n~1\n", out:match("[^\n]*\n~%d+\n$"))
    assert.is_false(h.exists(d .. "/c"))
  end)

  it("inspects a container's header, reading nothing else, and reports a damaged one", function()
    local zeros = string.rep("\0", 120)
    local good = "\0\0\0\5\0\0\172\172" .. zeros .. string.rep("x", 16)
    -- Each row: the file, what is printed on stdout, the line on stderr; a
    -- line on stderr means status 1 and nothing on stdout.
    local rows = {
      { good, "original length: 5 bytes\nmagic: 0000ACAC (right)\nbody: 16 bytes (holds the original length)\n" },
      -- A length equal to its body, and the empty file's bare header.
      { "\0\0\0\16\0\0\172\172" .. zeros .. string.rep("x", 16),
        "original length: 16 bytes\nmagic: 0000ACAC (right)\nbody: 16 bytes (holds the original length)\n" },
      { "\0\0\0\0\0\0\172\172" .. zeros,
        "original length: 0 bytes\nmagic: 0000ACAC (right)\nbody: 0 bytes (holds the original length)\n" },
      { "\0\0\0\17\0\0\172\173" .. zeros .. string.rep("x", 16), nil,
        "C: not a container: magic 0000ACAD, not 0000ACAC" },
      { "\0\0\0\17\0\0\172\172" .. zeros .. string.rep("x", 16), nil,
        "C: damaged container: its original length 17 is larger than its body of 16 bytes" },
      { "\255\255\255\251\0\0\172\172" .. zeros, nil, "C: damaged container: its original length -5 is negative" },
      -- Cut to 140 of 144 bytes.
      { good:sub(1, 140), nil,
        "C: damaged container: its body of 12 bytes is not a whole number of 16-byte blocks" },
      { "short", nil, "C: not a container: 5 bytes, shorter than the 128-byte header" },
    }
    for _, row in ipairs(rows) do
      h.write(dir .. "/c", row[1])
      local out, err, status = vexan("inspect " .. h.q(dir .. "/c"), nil, dir)
      assert.equal(row[2] and 0 or 1, status, row[3])
      assert.equal(row[2] or "", out, row[3])
      assert.equal(row[3] and "vexan: " .. row[3]:gsub("^C:", dir .. "/c:") .. "\n" or "", err)
    end
    -- A sparse 4 GiB container: only its header is read, whatever the size.
    h.write(dir .. "/big", "\127\255\255\255\0\0\172\172" .. zeros)
    sh("truncate -s 4294967424 " .. h.q(dir .. "/big"))
    local out, _, status = vexan("inspect " .. h.q(dir .. "/big"), nil, dir)
    assert.equal(0, status)
    assert.equal("original length: 2147483647 bytes\nmagic: 0000ACAC (right)\n"
      .. "body: 4294967296 bytes (holds the original length)\n", out)
    -- decrypt-file refuses the cut body before it writes anything.
    h.write(dir .. "/cut", good:sub(1, 140))
    local err
    out, err, status = vexan("decrypt-file cut p --key " .. h.q(KEY), nil, dir)
    assert.equal(1, status)
    assert.equal("", out)
    assert.equal("vexan: cannot decrypt cut: damaged container: its body of 12 bytes is not a whole number "
      .. "of 16-byte blocks\n", err)
    assert.is_false(h.exists(dir .. "/p"))
    -- And a length past the body, even to standard output, where nothing
    -- written could be taken back.
    h.write(dir .. "/long", "\0\0\3\232\0\0\172\172" .. zeros .. string.rep("x", 64))
    out, err, status = vexan("decrypt-file long - --key " .. h.q(KEY), nil, dir)
    assert.equal(1, status)
    assert.equal("", out)
    assert.equal("vexan: cannot decrypt long: original length larger than the body", last_line(err))
  end)

  it("makes a key pair, printing only its public part, and uses it for RSA", function()
    local out, err, status = vexan("keygen --out " .. h.q(dir .. "/k"), nil, dir)
    assert.equal(0, status)
    assert.equal("", err)
    local n, e = out:match("^n=(%x+)\ne=(%x+)\n$")
    assert.equal(256, #n)
    assert.equal("010001", e)
    assert.matches("^n=" .. n .. "\ne=010001\nd=%x+\n$", h.read(dir .. "/k"))
    assert.equal("-rw-------", (sh("ls -l " .. h.q(dir .. "/k"))):sub(1, 10))
    assert.equal("k\nstderr\nstdin\n", sh("ls -A " .. h.q(dir)))
    local c
    c, err, status = vexan("rsa-encrypt 'to the device' --key-file " .. h.q(dir .. "/k"), nil, dir)
    assert.equal(0, status)
    assert.equal("", err)
    assert.matches("^%x+\n$", c)
    out, err, status = vexan("rsa-decrypt " .. c:sub(1, -2) .. " --key-file " .. h.q(dir .. "/k"), nil, dir)
    assert.equal(0, status)
    assert.equal("", err)
    assert.equal("to the device\n", out)
  end)

  it("names the key file and the reason of RSA failures", function()
    local d = dir
    vexan("keygen --out " .. h.q(d .. "/k"), nil, dir)
    h.write(d .. "/pub", (h.read(d .. "/k"):gsub("d=%x+\n", "")))
    h.write(d .. "/junk", "no key here")
    -- 64 KiB is the most a key file may have: the key at its end still
    -- counts, one byte more is refused.
    local key = h.read(d .. "/k")
    h.write(d .. "/edge", string.rep(" ", 65536 - #key) .. key)
    h.write(d .. "/big", " " .. h.read(d .. "/edge"))
    local _, edge_err, edge_status = vexan("rsa-encrypt x --key-file " .. h.q(d .. "/edge"), nil, dir)
    assert.equal(0, edge_status, edge_err)
    -- A ciphertext of the key's length whose padding is wrong under any key:
    -- 1, which decrypts to 1. (A digit of a real one changed decrypts to
    -- random bytes, whose padding holds once in about 100,000 tries.)
    local damaged = string.rep("00", 127) .. "01"
    -- Each row: the arguments, the line printed; the status is 1.
    local rows = {
      { "rsa-encrypt " .. string.rep("x", 118) .. " --key-file " .. d .. "/k",
        "cannot encrypt with key file " .. d .. "/k: too long for the key (at most k - 11 bytes)" },
      { "rsa-decrypt 00 --key-file " .. d .. "/k",
        "cannot decrypt with key file " .. d .. "/k: ciphertext shorter than the key" },
      { "rsa-decrypt " .. damaged .. " --key-file " .. d .. "/k",
        "cannot decrypt with key file " .. d .. "/k: wrong key or damaged ciphertext" },
      { "rsa-decrypt 00 --key-file " .. d .. "/pub", "key file " .. d .. "/pub holds no private exponent (line d=HEX)" },
      { "rsa-encrypt x --key-file " .. d .. "/junk", "key file " .. d .. "/junk holds no key (lines n=HEX and e=HEX)" },
      { "rsa-encrypt x --key-file " .. d .. "/missing", "cannot read key file " .. d .. "/missing: No such file or directory" },
      { "rsa-encrypt x --key-file " .. d, "cannot read key file " .. d .. ": Is a directory" },
      { "rsa-encrypt x --key-file " .. d .. "/big", "key file " .. d .. "/big is larger than 64 KiB: not a key file" },
    }
    for _, row in ipairs(rows) do
      local out, err, status = vexan(row[1], nil, dir)
      assert.equal(1, status, row[1])
      assert.equal("", out, row[1])
      assert.equal("vexan: " .. row[2] .. "\n", err, row[1])
    end
  end)

  it("keygen touches nothing that exists at its path, and --force replaces only a regular file", function()
    local d = dir .. "/d"
    -- Each row: what is made at d/k, whether --force is given, the reason.
    local rows = {
      { "echo old key > k", false, "File exists (--force replaces a regular file)" },
      { "mkdir k", false, "File exists (--force replaces a regular file)" },
      { "mkfifo k", false, "File exists (--force replaces a regular file)" },
      { "echo target > t && ln -s t k", false, "File exists (--force replaces a regular file)" },
      { "ln -s t k", false, "File exists (--force replaces a regular file)" },
      { "mkdir k", true, "Is a directory" },
      { "mkfifo k", true, "not a regular file" },
      { "ln -s /dev/null k", true, "not a regular file (a symbolic link: name the file it points to)" },
      { "echo target > t && ln -s t k", true, "not a regular file (a symbolic link: name the file it points to)" },
    }
    for _, row in ipairs(rows) do
      sh("rm -rf " .. h.q(d) .. " && mkdir " .. h.q(d) .. " && cd " .. h.q(d) .. " && " .. row[1])
      local before, target, names = state(d .. "/k"), state(d .. "/t"), sh("ls -A " .. h.q(d))
      local args = "keygen --out " .. h.q(d .. "/k") .. (row[2] and " --force" or "")
      local out, err, status = vexan(args, nil, dir)
      assert.equal(1, status, row[1])
      assert.equal("", out, row[1])
      assert.equal("vexan: cannot write " .. d .. "/k: " .. row[3] .. "\n", err, row[1])
      assert.equal(before, state(d .. "/k"), row[1])
      assert.equal(target, state(d .. "/t"), row[1])
      assert.equal(names, sh("ls -A " .. h.q(d)), row[1])
    end
    local _, err, status = vexan("keygen --out /dev/null --force", nil, dir)
    assert.equal(1, status)
    assert.equal("vexan: cannot write /dev/null: not a regular file\n", err)
    _, err, status = vexan("keygen --out /nonexistent/x.rsa", nil, dir)
    assert.equal(1, status)
    assert.equal("vexan: cannot write /nonexistent/x.rsa: No such file or directory\n", err)

    -- A regular file is replaced as a whole: a new file of mode 600 under
    -- the name, while another name of the old file keeps the old key.
    sh("rm -rf " .. h.q(d) .. " && mkdir " .. h.q(d) .. " && cd " .. h.q(d)
      .. " && echo old key > k && chmod 644 k && ln k other")
    local out
    out, _, status = vexan("keygen --force --out " .. h.q(d .. "/k"), nil, dir)
    assert.equal(0, status)
    local n = out:match("^n=(%x+)\n")
    assert.matches("^n=" .. n .. "\ne=010001\nd=%x+\n$", h.read(d .. "/k"))
    assert.equal("-rw-------", (sh("ls -l " .. h.q(d .. "/k"))):sub(1, 10))
    assert.equal("old key\n", h.read(d .. "/other"))
    assert.equal("k\nother\n", sh("ls -A " .. h.q(d)))
  end)

  it("loses no key on a full file system, and prints nothing as if it had worked", function()
    local fs = dir .. "/fs"
    sh("mkdir " .. h.q(fs))
    if not can_mount_tmpfs(fs) then return end
    local ok, err = pcall(function()
      h.write(fs .. "/old", "n=AB\ne=03\nd=CD\n")
      h.write(fs .. "/plain", "plain")
      h.run("head -c 2000000 /dev/zero > " .. h.q(fs .. "/fill") .. " 2>/dev/null")
      -- Each row: the arguments, the file written, the line printed.
      local rows = {
        { "keygen --out " .. fs .. "/new", fs .. "/new: No space left on device (no key file was stored)" },
        { "keygen --force --out " .. fs .. "/old", fs .. "/old: No space left on device (no key file was stored)" },
        { "encrypt-file " .. fs .. "/plain " .. fs .. "/c --key " .. h.q(KEY), fs .. "/c: No space left on device" },
      }
      for _, row in ipairs(rows) do
        local out, e, status = vexan(row[1], nil, dir)
        assert.equal(1, status, row[1])
        assert.equal("", out, row[1])
        assert.equal("vexan: cannot write " .. row[2] .. "\n", e, row[1])
        assert.equal("fill\nold\nplain\n", sh("ls -A " .. h.q(fs)), row[1])
        assert.equal("n=AB\ne=03\nd=CD\n", h.read(fs .. "/old"), row[1])
      end
    end)
    h.run("umount " .. h.q(fs))
    assert(ok, err)
  end)

  it("gives no private key to a hostile user who races for the path in a shared directory", function()
    local _, root = h.run("[ \"$(id -u)\" = 0 ] && command -v setpriv >/dev/null")
    if not root then
      io.stderr:write("\nskipped: the hostile user needs root and setpriv\n")
      return
    end
    local shared = dir .. "/shared"
    sh("mkdir " .. h.q(shared) .. " && chmod 1777 " .. h.q(shared))
    -- The other user keeps reading the key's path, and creating it, open
    -- to all, whenever it is missing.
    local k, stolen, stop = h.q(shared .. "/k"), h.q(shared .. "/stolen"), h.q(shared .. "/stop")
    local ended = h.q(dir .. "/ended")
    sh("(setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " .. h.q("umask 0; while [ ! -e " .. stop
      .. " ]; do cat " .. k .. " >> " .. stolen .. " 2>/dev/null || : > " .. k .. " 2>/dev/null; done")
      .. "; touch " .. ended .. ") >/dev/null 2>&1 & true")
    -- Whichever wins the race, no key is given away: the tool makes the
    -- key, private to root, or refuses with one of the refusals that
    -- leave the other user's file alone, however the moments fall (the
    -- other user's file seen at the look, at the exclusive link, or in
    -- place of the temporary at the rename, with or without --force).
    local prefix = "vexan: cannot write " .. shared .. "/k: "
    local refusals = { ["File exists"] = true, ["replaced by another file while it was written"] = true,
      ["permission denied: another user's file in a sticky directory others may write"] = true }
    local made, seen = 0, {}
    for i = 1, 8 do
      sh("rm -f " .. k)
      local args = "keygen --out " .. k .. (i % 2 == 0 and " --force" or "")
      local out, err, status = vexan(args, nil, dir)
      local outcome
      if status == 0 then
        made = made + 1
        outcome = "made"
        assert.matches("^n=%x+\ne=010001\n$", out)
        assert.equal("-rw------- root", (sh("ls -l " .. k)):sub(1, 10) .. " " .. sh("stat -c %U " .. k):sub(1, -2))
      else
        assert.equal(1, status, err)
        local reason = err:match("^[^(\n]*"):gsub(" $", "")
        assert.equal(prefix, reason:sub(1, #prefix), reason)
        outcome = reason:sub(#prefix + 1)
        assert.is_truthy(refusals[outcome], reason)
        -- What is at the name is the other user's, without the key.
        assert.is_nil((h.read(shared .. "/k") or ""):find("d=", 1, true), reason)
      end
      local key = (i % 2 == 0 and "--force" or "no --force") .. ": " .. outcome
      seen[key] = (seen[key] or 0) + 1
    end
    local told = {}
    for what, n in pairs(seen) do told[#told + 1] = n .. "x " .. what end
    table.sort(told)
    io.stderr:write("\nhostile racer, outcomes: " .. table.concat(told, "; ") .. "\n")
    sh("touch " .. stop .. " && i=0 && while [ ! -e " .. ended .. " ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done")
    assert.is_nil((h.read(shared .. "/stolen") or ""):find("d=", 1, true))
    -- The racer may have won every round; with it gone, the key is made.
    if made == 0 then
      sh("rm -f " .. k)
      local _, _, status = vexan("keygen --out " .. k, nil, dir)
      assert.equal(0, status)
      assert.equal("-rw------- root", (sh("ls -l " .. k)):sub(1, 10) .. " " .. sh("stat -c %U " .. k):sub(1, -2))
    end
  end)

  it("fails when its standard output cannot be written", function()
    -- Each row: the arguments, the redirection, the reason.
    local rows = {
      { "encrypt x --key " .. h.q(KEY), ">/dev/full", "No space left on device" },
      { "--help", ">/dev/full", "No space left on device" },
      { "encrypt x --key " .. h.q(KEY), ">&-", "Bad file descriptor" },
    }
    for _, row in ipairs(rows) do
      local p = io.popen(TOOL .. " " .. row[1] .. " 2>&1 " .. row[2] .. "; echo \"~$?\"")
      local out = p:read("*a")
      p:close()
      assert.equal("vexan: cannot write standard output: " .. row[3] .. "\n~1\n", out, row[1])
    end
    -- The key is stored before its public part is printed; the status
    -- and the message say that it is there.
    for _, row in ipairs({ { ">&-", "Bad file descriptor" }, { ">/dev/full", "No space left on device" } }) do
      local k = dir .. "/k" .. #row[1]
      local p = io.popen(TOOL .. " keygen --out " .. h.q(k) .. " 2>&1 " .. row[1] .. "; echo \"~$?\"")
      local out = p:read("*a")
      p:close()
      assert.equal("vexan: the key pair is stored in " .. k .. ", but its public part could not be printed: "
        .. row[2] .. "; the lines n= and e= of " .. k .. " are the public key\n~3\n", out)
      assert.matches("^n=%x+\ne=010001\nd=%x+\n$", h.read(k))
    end
  end)

  it("asks at the terminal without echo for a passphrase file that is the terminal", function()
    if not h.run("command -v script >/dev/null") then
      io.stderr:write("\nskipped: no script(1) for a pseudo-terminal\n")
      return
    end
    -- Standard input carries the data, so the terminal is named as the file.
    local sealed = h.q(dir .. "/s")
    -- (Under emulation with a small scrypt work factor: the point is the terminal.)
    local shown = on_tty("printf 'the data' | " .. TOOL .. " seal - " .. sealed .. " --passphrase-file /dev/tty"
      .. (h.EMULATED and " --work-factor 10" or "") .. "; echo \"~$?\"", { "passphrase: ", "correct horse" }, dir)
    assert.equal("passphrase: \r\n~0\r\n", shown)
    h.write(dir .. "/pass", "correct horse\n")
    local out, err, status = vexan("open " .. sealed .. " - --passphrase-file " .. h.q(dir .. "/pass"), nil, dir)
    assert.equal(0, status, err)
    assert.equal("the data", out)
  end)

  it("asks for a key at a terminal without echo, and gives the terminal back", function()
    if not h.run("command -v script >/dev/null") then
      io.stderr:write("\nskipped: no script(1) for a pseudo-terminal\n")
      return
    end
    local hex = h.tohex(h.openssl_aes("a string", KEY, dir))
    h.write(dir .. "/plain", "plain")
    -- Then the terminal's echo setting, from stty on the same terminal.
    local after = "; echo \"~$?\"; stty -a | grep -o -- ' -*echo ' | head -n 1"
    -- Each row: the command, the prompts and what is typed at each, what the
    -- terminal shows.
    local rows = {
      { "encrypt 'a string' --key -", { "key: ", KEY, "key again: ", KEY },
        "key: \r\nkey again: \r\n" .. hex .. "\r\n~0\r\n echo \r\n" },
      { "decrypt " .. hex .. " --key -", { "key: ", KEY }, "key: \r\na string\r\n~0\r\n echo \r\n" },
      -- The key ended by Ctrl-D twice, not Enter: the terminal echoed no
      -- newline, the tool gives one.
      { "decrypt " .. hex .. " --key -", { "key: ", KEY .. "\4\4" }, "key: \r\na string\r\n~0\r\n echo \r\n" },
      { "encrypt x --key -", { "key: ", KEY, "key again: ", "another key" },
        "key: \r\nkey again: \r\nvexan: the two keys typed differ\r\n~1\r\n echo \r\n" },
      -- Enter on an empty line: no key.
      { "encrypt x --key -", { "key: ", "" },
        "key: \r\nvexan: empty key from standard input: a key is 16 bytes\r\n~1\r\n echo \r\n" },
      -- A second key longer than the first, which it begins with.
      { "encrypt x --key -", { "key: ", "a short key", "key again: ", "a short key2" },
        "key: \r\nkey again: \r\nvexan: the two keys typed differ\r\n~1\r\n echo \r\n" },
      -- A second passphrase longer than the first, which it begins with.
      { "seal " .. h.q(dir .. "/plain") .. " " .. h.q(dir .. "/s") .. " --passphrase",
        { "passphrase: ", "secret", "passphrase again: ", "secret2" },
        "passphrase: \r\npassphrase again: \r\nvexan: the two passphrases typed differ\r\n~1\r\n echo \r\n" },
      -- The terminal, open for writing only, fails the read itself: the
      -- echo is given back all the same.
      { "encrypt x --key - 0>/dev/tty", { "key: " },
        "key: \r\nvexan: cannot read the key from standard input: Bad file descriptor\r\n~1\r\n echo \r\n" },
    }
    for _, row in ipairs(rows) do
      local shown = on_tty(TOOL .. " " .. row[1] .. after, row[2], dir)
      assert.equal(row[3], shown, row[1])
    end
    -- Ended by a signal while the key is typed: the handler gives the echo
    -- back, then the tool dies of the signal. (Not SIGINT or SIGQUIT here:
    -- a test started in the background inherits them ignored, as the tool
    -- then leaves them.)
    local pid = h.q(dir .. "/pid")
    for _, row in ipairs({ { "TERM", 143 }, { "HUP", 129 } }) do
      local tool = "sh -c " .. h.q("echo $$ >" .. pid .. "; exec " .. TOOL .. " encrypt x --key -")
      local shown = on_tty(tool .. after, { "key: " }, dir, "kill -" .. row[1] .. " $(cat " .. pid .. ")")
      -- (Some shells report the signal between the two.)
      assert.is_truthy(shown:match("^key: .-~" .. row[2] .. "\r\n echo \r\n$"), row[1] .. ": " .. shown)
    end
    -- Stopped at the prompt (Ctrl-Z): the echo is given back while it is
    -- stopped; the shell then puts back its own settings (here stty echo),
    -- and once continued the key typed is still not shown.
    local wait_for = "w() { i=0; until stty -a | grep -q -- \"$1\" || [ $i -ge $2 ]; do sleep 0.1; i=$((i+1)); done; }; "
    local stopped = "sh -c " .. h.q(wait_for .. TOOL .. " encrypt 'a string' --key - </dev/tty & p=$!; "
      .. "w ' -echo ' 3000; kill -TSTP $p; w ' echo ' 3000; echo given back; stty echo; kill -CONT $p; "
      .. "w ' -echo ' 3000; echo ready; wait $p; echo \"~$?\"")
    local shown = on_tty(stopped, { "ready", KEY, "key again: ", KEY }, dir)
    assert.is_nil(shown:find(KEY, 1, true), shown)
    assert.is_truthy(shown:match("^key: given back\r\nready\r\n.*" .. hex .. "\r\n~0\r\n$"), shown)
  end)
  it("says what happened with /proc and /sys files", function()
    h.write(dir .. "/plain", "plain")
    local _, err, status = vexan("encrypt-file /proc/version c --key " .. h.q(KEY), nil, dir)
    assert.equal(1, status)
    assert.equal("vexan: cannot read /proc/version: longer than its size said (growing while read, or a /proc file)",
      last_line(err))
    -- Root may open it for writing; the kernel then refuses the bytes (EIO,
    -- which musl calls "I/O error").
    _, err, status = vexan("encrypt-file plain /proc/version --key " .. h.q(KEY), nil, dir)
    assert.equal(1, status)
    assert.is_truthy(({ ["Input/output error"] = true, ["I/O error"] = true, ["Permission denied"] = true })[
      last_line(err):match("^vexan: cannot write /proc/version: (.*)$")], err)
    for _, sys in ipairs({ "/sys/kernel/uevent_seqnum", "/sys/devices/system/cpu/online" }) do
      if h.exists(sys) then
        _, err, status = vexan("encrypt-file " .. sys .. " c --key " .. h.q(KEY), nil, dir)
        assert.equal(1, status)
        assert.equal("vexan: cannot read " .. sys .. ": ended before its size said (shrinking while read, or a /sys file)",
          last_line(err))
        break
      end
    end
    assert.is_false(h.exists(dir .. "/c"))
  end)

  it("removes its temporary file when interrupted or terminated, and dies of the signal", function()
    local big = dir .. "/big"
    sh("head -c 67108864 /dev/zero > " .. h.q(big))
    sh(TOOL .. " encrypt-file " .. h.q(big) .. " " .. h.q(dir .. "/big.vxn") .. " --key " .. h.q(KEY))
    local plain, container = h.read(big), h.read(dir .. "/big.vxn")
    -- Each row: the command, the file it writes, whether what it holds is
    -- the old or the new file (a kill may come after the rename).
    local commands = {
      { "encrypt-file big old --key " .. h.q(KEY), "old", function(now) return now == plain or now == container end },
      { "decrypt-file big.vxn old --key " .. h.q(KEY), "old", function(now) return now == container or now == plain end,
        "big.vxn" },
      { "keygen --force --out old", "old",
        function(now) return now == plain or now:match("^n=%x+\ne=010001\nd=%x+\n$") ~= nil end },
    }
    local seen = {}
    for _, c in ipairs(commands) do
      -- The old file differs from the new one: the plaintext, or for
      -- decryption the container itself.
      sh("cp " .. h.q(dir .. "/" .. (c[4] or "big")) .. " " .. h.q(dir .. "/old"))
      for round = 1, 4 do
        local sig = round % 2 == 0 and "INT" or "TERM"
        -- Spread over the run, the same in every run: a failure repeats.
        local delay = ({ "0.020", "0.100", "0.200", "0.300" })[round]
        -- Job control, so that the background command does not ignore SIGINT.
        local status = sh("cd " .. h.q(dir) .. " && bash -c " .. h.q("set -m; " .. TOOL .. " " .. c[1]
          .. " 2>/dev/null & sleep " .. delay .. "; kill -" .. sig .. " $! 2>/dev/null; wait $!; echo $?"))
        local code = tonumber(status:match("(%d+)%s*$"))
        local what = c[1] .. ", SIG" .. sig .. " after " .. delay .. " s"
        if code ~= 0 then assert.equal(128 + (sig == "INT" and 2 or 15), code, what) end
        local now = h.read(dir .. "/" .. c[2])
        assert.is_true(code == 0 or c[3](now), what .. ": the destination is neither old nor new")
        local old = h.read(dir .. "/" .. (c[4] or "big"))
        local outcome = code == 0 and "finished" or (now == old and "killed, old" or "killed, new")
        seen[outcome] = (seen[outcome] or 0) + 1
        assert.equal("big\nbig.vxn\nold\n", sh("ls -A " .. h.q(dir)), what)
        sh("cp " .. h.q(dir .. "/" .. (c[4] or "big")) .. " " .. h.q(dir .. "/old"))
      end
    end
    local told = {}
    for what, n in pairs(seen) do told[#told + 1] = n .. "x " .. what end
    table.sort(told)
    io.stderr:write("\nsignalled file calls, outcomes: " .. table.concat(told, "; ") .. "\n")
  end)

  it("draws progress on standard error when forced and erases it at the end; --quiet refuses it", function()
    -- A source that takes a while: the line is redrawn at most a few times
    -- a second, so a fast call would draw none.
    local slow = "{ head -c 3000000 /dev/zero; sleep 0.6; head -c 3000000 /dev/zero; } | "
    local key = " --key " .. h.q(KEY)
    for _, cmd in ipairs({ "encrypt-file - out", "seal - out" }) do
      local _, err, status = vexan(cmd .. key .. " --progress", nil, dir)
      assert.equal(0, status, err)
      local out = sh("cd " .. h.q(dir) .. " && " .. slow .. TOOL .. " " .. cmd .. key .. " --progress 2>&1")
      -- Bytes done and a rate, then blanks over it and the cursor back.
      assert.is_truthy(out:match("^\r[%d.]+ [KMG]?i?B, [%d.]+ [KMG]?i?B/s"), out)
      assert.is_truthy(out:match("\r +\r$"), out)
      local _, qerr, qstatus = vexan(cmd .. key .. " --progress -q", nil, dir)
      assert.equal(2, qstatus)
      assert.equal("vexan: --quiet and --progress contradict each other", qerr:match("^[^\n]*"))
    end
  end)

  it("draws progress at a terminal by itself, and not with --quiet", function()
    if not h.run("command -v script >/dev/null") then
      io.stderr:write("\nskipped: no script(1) for a pseudo-terminal\n")
      return
    end
    -- More than the threshold, and a pause longer than a redraw's.
    local slow = "{ head -c 3000000 /dev/zero; sleep 0.6; head -c 3000000 /dev/zero; } | "
    for _, quiet in ipairs({ false, true }) do
      local out = h.q(dir .. "/at-tty" .. (quiet and "-quiet" or ""))
      local shown = on_tty(slow .. TOOL .. " encrypt-file - " .. out .. " --key " .. h.q(KEY)
        .. (quiet and " --quiet" or "") .. "; echo \"~$?\"", {}, dir)
      if quiet then
        assert.equal("~0\r\n", shown)
      else
        assert.is_truthy(shown:match("\r[%d.]+ [KMG]?i?B, [%d.]+ [KMG]?i?B/s"), shown)
        assert.is_truthy(shown:match("\r +\r[^\r]*~0\r\n$"), shown)
      end
    end
  end)
end)
