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

describe("the vexan tool", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("prints its usage on --help, and on bad usage to stderr with status 2", function()
    local out, _, status = vexan("--help", nil, dir)
    assert.equal(0, status)
    assert.matches("usage: vexan COMMAND", out)
    assert.matches("encrypt TEXT (--key KEY | --key-file PATH)", out, nil, true)
    assert.matches("keygen --out PATH [--force]", out, nil, true)
    assert.matches("diagnostic lines on standard\nerror", out, nil, true)
    for _, args in ipairs({ "", "bogus", "encrypt", "encrypt a b --key k", "encrypt a --nope x",
      "encrypt a --key", "encrypt a --key k --key-file f", "encrypt a", "encrypt-file a --key k",
      "inspect a --key k", "keygen", "keygen --force", "keygen x --out k", "keygen --out k --key k",
      "encrypt a --key k --force", "rsa-encrypt x", "rsa-decrypt 00 --key k" }) do
      local o, err, s = vexan(args, nil, dir)
      assert.equal(2, s, args)
      assert.equal("", o, args)
      assert.is_truthy(err:match("^vexan: [^\n]+\nusage: vexan"), args)
    end
    assert.is_false(h.exists(dir .. "/k"))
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
      { "decrypt-file " .. d .. "/short " .. d .. "/c" .. K,
        "cannot decrypt " .. d .. "/short: shorter than the 128-byte header" },
      { "decrypt-file " .. d .. "/magic " .. d .. "/c" .. K,
        "cannot decrypt " .. d .. "/magic: wrong magic number (not a container)" },
      { "decrypt-file " .. d .. "/past " .. d .. "/c" .. K,
        "cannot decrypt " .. d .. "/past: original length larger than the body" },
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
  end)

  it("inspects a container's header, reading nothing else", function()
    local zeros = string.rep("\0", 120)
    -- Each row: the file, the exit status, what is printed.
    local rows = {
      { "\0\0\0\5\0\0\172\172" .. zeros .. string.rep("x", 16), 0,
        "original length: 5 bytes\nmagic: 0000ACAC (right)\nbody: 16 bytes (holds the original length)\n" },
      { "\0\0\0\16\0\0\172\172" .. zeros .. string.rep("x", 16), 0,
        "original length: 16 bytes\nmagic: 0000ACAC (right)\nbody: 16 bytes (holds the original length)\n" },
      { "\0\0\0\0\0\0\172\172" .. zeros, 0,
        "original length: 0 bytes\nmagic: 0000ACAC (right)\nbody: 0 bytes (holds the original length)\n" },
      { "\0\0\0\17\0\0\172\173" .. zeros .. string.rep("x", 16), 1,
        "original length: 17 bytes\nmagic: 0000ACAD (wrong)\nbody: 16 bytes (too short for the original length)\n" },
      { "\255\255\255\254\0\0\172\172" .. zeros, 0,
        "original length: -2 bytes\nmagic: 0000ACAC (right)\nbody: 0 bytes (holds the original length)\n" },
      { "short", 1, "C: 5 bytes, shorter than the 128-byte header\n" },
    }
    for _, row in ipairs(rows) do
      h.write(dir .. "/c", row[1])
      local out, _, status = vexan("inspect " .. h.q(dir .. "/c"), nil, dir)
      assert.equal(row[2], status)
      assert.equal((row[3]:gsub("^C:", dir .. "/c:")), out)
    end
    -- A sparse 4 GiB container: only its header is read, whatever the size.
    h.write(dir .. "/big", "\127\255\255\255\0\0\172\172" .. zeros)
    sh("truncate -s 4294967424 " .. h.q(dir .. "/big"))
    local out, _, status = vexan("inspect " .. h.q(dir .. "/big"), nil, dir)
    assert.equal(0, status)
    assert.equal("original length: 2147483647 bytes\nmagic: 0000ACAC (right)\n"
      .. "body: 4294967296 bytes (holds the original length)\n", out)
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
    local c = vexan("rsa-encrypt x --key-file " .. h.q(d .. "/k"), nil, dir):sub(1, -2)
    -- The last digit changed: a number below n still, whose padding is wrong.
    local damaged = c:sub(1, -2) .. (c:sub(-1) == "0" and "1" or "0")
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
        { "keygen --out " .. fs .. "/new", fs .. "/new: No space left on device" },
        { "keygen --force --out " .. fs .. "/old", fs .. "/old: No space left on device" },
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
    local made = 0
    for i = 1, 8 do
      sh("rm -f " .. k)
      local args = "keygen --out " .. k .. (i % 2 == 0 and " --force" or "")
      local out, err, status = vexan(args, nil, dir)
      if status == 0 then
        made = made + 1
        assert.matches("^n=%x+\ne=010001\n$", out)
        assert.equal("-rw------- root", (sh("ls -l " .. k)):sub(1, 10) .. " " .. sh("stat -c %U " .. k):sub(1, -2))
      else
        assert.equal("vexan: cannot write " .. shared .. "/k: File exists", (err:match("^[^(\n]*"):gsub(" $", "")))
      end
    end
    sh("touch " .. stop .. " && i=0 && while [ ! -e " .. ended .. " ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done")
    assert.is_nil((h.read(shared .. "/stolen") or ""):find("d=", 1, true))
    assert.is_truthy(made > 0)
  end)

  it("fails when its standard output cannot be written", function()
    -- Each row: the arguments, the redirection, the reason.
    local rows = {
      { "encrypt x --key " .. h.q(KEY), ">/dev/full", "No space left on device" },
      { "--help", ">/dev/full", "No space left on device" },
      { "encrypt x --key " .. h.q(KEY), ">&-", "Bad file descriptor" },
      { "keygen --out " .. h.q(dir .. "/k"), ">&-", "Bad file descriptor" },
    }
    for _, row in ipairs(rows) do
      local p = io.popen(TOOL .. " " .. row[1] .. " 2>&1 " .. row[2] .. "; echo \"~$?\"")
      local out = p:read("*a")
      p:close()
      assert.equal("vexan: cannot write standard output: " .. row[3] .. "\n~1\n", out, row[1])
    end
    -- The key is stored before its public part is printed.
    assert.matches("^n=%x+\ne=010001\nd=%x+\n$", h.read(dir .. "/k"))
  end)
  it("says what happened with /proc and /sys files", function()
    h.write(dir .. "/plain", "plain")
    local _, err, status = vexan("encrypt-file /proc/version c --key " .. h.q(KEY), nil, dir)
    assert.equal(1, status)
    assert.equal("vexan: cannot read /proc/version: longer than its size said (growing while read, or a /proc file)",
      last_line(err))
    -- Root may open it for writing; the kernel then refuses the bytes.
    _, err, status = vexan("encrypt-file plain /proc/version --key " .. h.q(KEY), nil, dir)
    assert.equal(1, status)
    assert.is_truthy(({ ["Input/output error"] = true, ["Permission denied"] = true })[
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
    math.randomseed(os.time())
    for _, c in ipairs(commands) do
      -- The old file differs from the new one: the plaintext, or for
      -- decryption the container itself.
      sh("cp " .. h.q(dir .. "/" .. (c[4] or "big")) .. " " .. h.q(dir .. "/old"))
      for round = 1, 4 do
        local sig = round % 2 == 0 and "INT" or "TERM"
        local delay = string.format("%.3f", math.random() * 0.3)
        -- Job control, so that the background command does not ignore SIGINT.
        local status = sh("cd " .. h.q(dir) .. " && bash -c " .. h.q("set -m; " .. TOOL .. " " .. c[1]
          .. " 2>/dev/null & sleep " .. delay .. "; kill -" .. sig .. " $! 2>/dev/null; wait $!; echo $?"))
        local code = tonumber(status:match("(%d+)%s*$"))
        local what = c[1] .. ", SIG" .. sig .. " after " .. delay .. " s"
        if code ~= 0 then assert.equal(128 + (sig == "INT" and 2 or 15), code, what) end
        assert.is_true(code == 0 or c[3](h.read(dir .. "/" .. c[2])), what .. ": the destination is neither old nor new")
        assert.equal("big\nbig.vxn\nold\n", sh("ls -A " .. h.q(dir)), what)
        sh("cp " .. h.q(dir .. "/" .. (c[4] or "big")) .. " " .. h.q(dir .. "/old"))
      end
    end
  end)
end)
