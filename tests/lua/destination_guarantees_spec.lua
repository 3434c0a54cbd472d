-- What a file call does to its destination, as a script sees it: a
-- regular file replaced keeps its mode, links and other names behave as
-- the model says, a failed call leaves the directory as it was, a
-- descriptor the shell holds is written through, a file that cannot be
-- replaced is written in place or refused. (The same guarantees under
-- injected faults: tests/native/destination_guarantees_test.cpp.)
local h = require("helpers")
local vexan = require("vexan")

local KEY = "stream key 16 by"

local function listing(dir)
  return (h.run("ls -A " .. h.q(dir) .. " | tr '\\n' ' '"))
end

describe("a replaced destination", function()
  local dir
  before_each(function()
    dir = h.tmpdir()
    h.write(dir .. "/plain", "some plaintext")
  end)
  after_each(function() h.cleanup(dir) end)

  local function mode(path) return (h.run("stat -c %a " .. h.q(path))):match("%d+") end

  it("keeps the permission bits of an existing destination, and gives a new one the usual mode", function()
    h.write(dir .. "/old", "old")
    os.execute("chmod 600 " .. h.q(dir .. "/old") .. " && chmod 640 " .. h.q(dir .. "/plain"))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/old", "1", KEY))
    assert.equal("600", mode(dir .. "/old"))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/plain", "1", KEY))
    assert.equal("640", mode(dir .. "/plain"))
    local umask = (h.run("umask")):match("%d+")
    assert.truthy(vexan.aes_dec_file(dir .. "/plain", dir .. "/new", "1", KEY))
    assert.equal(string.format("%o", 438 - tonumber(umask, 8) % 512), mode(dir .. "/new"))
  end)

  it("replaces the target of a symbolic link and keeps the link", function()
    h.write(dir .. "/target", "old")
    os.execute("ln -s target " .. h.q(dir .. "/link") .. " && ln -s missing " .. h.q(dir .. "/dangling"))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/link", "1", KEY))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/dangling", "1", KEY))
    assert.equal("target", (h.run("readlink " .. h.q(dir .. "/link"))):match("%S+"))
    assert.equal("missing", (h.run("readlink " .. h.q(dir .. "/dangling"))):match("%S+"))
    assert.equal(128 + 16, #h.read(dir .. "/target"))
    assert.equal(128 + 16, #h.read(dir .. "/missing"))
    -- A loop of links is refused, as the kernel refuses it, and kept.
    os.execute("ln -s loop2 " .. h.q(dir .. "/loop1") .. " && ln -s loop1 " .. h.q(dir .. "/loop2"))
    assert.is_nil(vexan.aes_enc_file(dir .. "/plain", dir .. "/loop1", "1", KEY))
    assert.equal("loop2", (h.run("readlink " .. h.q(dir .. "/loop1"))):match("%S+"))
  end)

  it("does not follow another user's link in a shared sticky directory (/tmp), as the kernel would not", function()
    if (h.run("id -u")):match("%d+") ~= "0" then
      print("skipped: needs root to give a link to another user")
      return
    end
    h.write(dir .. "/victim", "precious")
    os.execute("mkdir -m 1777 " .. h.q(dir .. "/shared") .. " && ln -s ../victim " .. h.q(dir .. "/shared/out")
      .. " && ln -s ../gone " .. h.q(dir .. "/shared/dangling")
      .. " && chown -h 65534 " .. h.q(dir .. "/shared/out") .. " " .. h.q(dir .. "/shared/dangling"))
    assert.is_nil(vexan.aes_enc_file(dir .. "/plain", dir .. "/shared/out", "1", KEY))
    assert.is_nil(vexan.aes_enc_file(dir .. "/plain", dir .. "/shared/dangling", "1", KEY))
    assert.equal("precious", h.read(dir .. "/victim"))
    assert.is_false(h.exists(dir .. "/gone"))
    assert.equal("dangling out ", listing(dir .. "/shared"))
  end)

  it("replaces a file with several hard links under the name given; the other names keep the old bytes", function()
    h.write(dir .. "/a", "old")
    os.execute("ln " .. h.q(dir .. "/a") .. " " .. h.q(dir .. "/b"))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/a", "1", KEY))
    assert.equal(128 + 16, #h.read(dir .. "/a"))
    assert.equal("old", h.read(dir .. "/b"))
  end)

  it("leaves the destination and the directory as they were when a call fails", function()
    h.write(dir .. "/old", "old bytes")
    h.write(dir .. "/bad.vxn", "\0\0\0\99\0\0\172\172" .. string.rep("\0", 120) .. string.rep("x", 16))
    assert.is_nil(vexan.aes_dec_file(dir .. "/bad.vxn", dir .. "/old", "1", KEY))
    assert.is_nil(vexan.aes_enc_file(dir .. "/missing", dir .. "/old", "1", KEY))
    assert.equal("old bytes", h.read(dir .. "/old"))
    assert.equal("bad.vxn old plain ", listing(dir))
  end)

  -- A command that runs vexan[f](arg[1], arg[2], '1', KEY) in a new
  -- interpreter and says on stderr what it returned.
  -- Another user may be unable to reach the module where the build left it
  -- (a clone in /root, mode 700): the scripts load a copy in |dir|, which
  -- all may read. Nil when the module is nowhere on the cpath.
  local function module_for_all()
    for template in h.CPATH:gmatch("[^;]+") do
      local path = template:gsub("%?", "vexan")
      if h.exists(path) then
        local lib = dir .. "/lib"
        os.execute("mkdir -p " .. h.q(lib) .. " && cp " .. h.q(path) .. " " .. h.q(lib .. "/vexan.so")
          .. " && chmod -R a+rX " .. h.q(lib))
        return lib .. "/?.so"
      end
    end
  end

  local function module_script(f)
    local script = dir .. "/" .. f:sub(5, 7) .. ".lua"
    local cpath = assert(module_for_all(), "vexan.so is on no path of package.cpath: " .. h.CPATH)
    h.write(script, "package.cpath = " .. string.format("%q", cpath) .. "\n"
      .. "io.stderr:write(tostring((require('vexan')." .. f .. "(arg[1], arg[2], '1', "
      .. string.format("%q", KEY) .. "))))\n")
    return h.LUA .. " " .. h.q(script)
  end
  local function encrypt_script() return module_script("aes_enc_file") end

  it("writes through a descriptor the shell holds: >> appends, a group keeps its lines, an unlinked file gets them", function()
    local enc = encrypt_script()
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/ref.vxn", "1", KEY))
    local container = h.read(dir .. "/ref.vxn")
    -- Each row: the shell command, the file that receives the bytes, what it must hold.
    local rows = {
      { "printf 'line1\\n' > log && " .. enc .. " plain /dev/stdout >> log", "log", "line1\n" .. container },
      { "{ echo header; " .. enc .. " plain /dev/stdout; echo footer; } > log", "log", "header\n" .. container .. "footer\n" },
      { "exec 3>held && rm held && " .. enc .. " plain /proc/self/fd/3 && cat /proc/self/fd/3 > log", "log", container },
      { "exec 4>>log && echo first >&4 && " .. enc .. " plain /dev/fd/4", "log", "first\n" .. container },
      -- Other spellings of the same descriptors, this process's own.
      { "printf 'line1\\n' > log && " .. enc .. " plain /dev//stdout >> log", "log", "line1\n" .. container },
      { "exec 4>>log && echo first >&4 && " .. enc .. " plain /proc/thread-self/fd/4", "log", "first\n" .. container },
      { "printf 'line1\\n' > log && exec " .. enc .. " plain /proc/$$/fd/1 >> log", "log", "line1\n" .. container },
      -- Another process's descriptor names the file, written as cp writes it.
      { "exec 5>log && echo first >&5 && " .. enc .. " plain /proc/$$/fd/5", "log", container },
    }
    for _, row in ipairs(rows) do
      os.remove(dir .. "/log")
      local _, ok = h.run("cd " .. h.q(dir) .. " && bash -c " .. h.q(row[1] .. " 2>>result") .. " && cat result")
      assert.is_true(ok, row[1])
      assert.is_true(h.read(dir .. "/" .. row[2]) == row[3], row[1])
      os.remove(dir .. "/result")
    end
    assert.equal("enc.lua lib plain ref.vxn ", (listing(dir):gsub("log ", "")))
  end)

  it("encrypts a here-document on standard input", function()
    local heredoc = " /dev/stdin out.vxn 2>result <<'EOF'\nline one\nline two\nEOF"
    h.run("cd " .. h.q(dir) .. " && bash -c " .. h.q(encrypt_script() .. heredoc))
    assert.equal(KEY, h.read(dir .. "/result"))
    h.write(dir .. "/lines", "line one\nline two\n")
    assert.truthy(vexan.aes_enc_file(dir .. "/lines", dir .. "/ref.vxn", "1", KEY))
    assert.is_true(h.read(dir .. "/out.vxn") == h.read(dir .. "/ref.vxn"))
  end)

  local function is_root() return (h.run("id -u")):match("%d+") == "0" end
  local AS_NOBODY = "setpriv --reuid=65534 --regid=65534 --clear-groups "

  it("refuses a file the caller may not write, and writes another user's writable file in place", function()
    if not is_root() then
      print("skipped: needs root to act as two users")
      return
    end
    local enc = encrypt_script()
    os.execute("chmod 755 " .. h.q(dir) .. " && mkdir -m 1777 " .. h.q(dir .. "/shared"))
    -- The caller's own file of mode 444: refused, as open(2) and cp refuse it.
    h.write(dir .. "/shared/mine", "read-only")
    os.execute("chmod 444 " .. h.q(dir .. "/shared/mine") .. " && chown 65534 " .. h.q(dir .. "/shared/mine"))
    h.run("cd " .. h.q(dir) .. " && " .. AS_NOBODY .. enc .. " plain shared/mine 2>result")
    assert.equal("nil", h.read(dir .. "/result"))
    assert.equal("read-only", h.read(dir .. "/shared/mine"))
    -- Root's file of mode 666 in a sticky directory: nobody may write it but
    -- not replace it; written in place, it keeps its owner.
    h.write(dir .. "/shared/theirs", "theirs")
    os.execute("chmod 666 " .. h.q(dir .. "/shared/theirs"))
    h.run("cd " .. h.q(dir) .. " && " .. AS_NOBODY .. enc .. " plain shared/theirs 2>result")
    assert.equal(KEY, h.read(dir .. "/result"))
    assert.equal(128 + 16, #h.read(dir .. "/shared/theirs"))
    assert.equal("0 666", (h.run("stat -c '%u %a' " .. h.q(dir .. "/shared/theirs"))):match("%d+ %d+"))
    assert.equal("mine theirs ", listing(dir .. "/shared"))
  end)

  it("as root without the file capabilities, succeeds with the right bytes or fails with the file intact", function()
    if not is_root() then
      print("skipped: needs root")
      return
    end
    local enc = encrypt_script()
    local expected = (function()
      assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/ref.vxn", "1", KEY))
      return h.read(dir .. "/ref.vxn")
    end)()
    local caps = "-fowner,-chown,-dac_override"
    local reduced = "setpriv --bounding-set=" .. caps .. " --inh-caps=" .. caps .. " -- "
    local rows = { { "644", "fowner" }, { "666", "fowner" }, { "600", "fowner" } }
    for i, row in ipairs(rows) do
      local doc = dir .. "/doc" .. i
      h.write(doc, "some plaintext")
      os.execute("chown 65534:65534 " .. h.q(doc) .. " && chmod " .. row[1] .. " " .. h.q(doc))
      for _, prefix in ipairs({ "setpriv --bounding-set=-fowner --inh-caps=-fowner -- ", reduced }) do
        h.write(doc, "some plaintext")
        h.run("cd " .. h.q(dir) .. " && " .. prefix .. enc .. " plain " .. h.q(doc) .. " 2>result")
        local result, now = h.read(dir .. "/result"), h.read(doc)
        if result == KEY then
          assert.is_true(now == expected, prefix .. row[1])
          assert.equal("65534 " .. row[1], (h.run("stat -c '%u %a' " .. h.q(doc))):match("%d+ %d+"), prefix)
        else
          assert.equal("nil", result, prefix .. row[1])
          assert.equal("some plaintext", now, prefix .. row[1])
        end
      end
    end
    assert.equal("doc1 doc2 doc3 enc.lua lib plain ref.vxn result ", listing(dir))
  end)

  it("writes in place where no temporary file can be made: a device, or a read-only directory", function()
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", "/dev/null", "1", KEY))
    -- A directory this user cannot add to, holding a file it may write. Root
    -- may add to any directory, so as root the call runs as nobody.
    os.execute("mkdir " .. h.q(dir .. "/ro") .. " && cp " .. h.q(dir .. "/plain") .. " " .. h.q(dir .. "/ro/f")
      .. " && chmod 666 " .. h.q(dir .. "/ro/f") .. " && chmod 555 " .. h.q(dir .. "/ro"))
    local as = (h.run("id -u")):match("%d+") == "0" and "setpriv --reuid=65534 --regid=65534 --clear-groups " or ""
    local f = h.q(dir .. "/ro/f")
    h.run(as .. module_script("aes_enc_file") .. " " .. f .. " " .. f .. " 2>" .. h.q(dir .. "/result"))
    assert.equal(KEY, h.read(dir .. "/result"))
    assert.equal(128 + 16, #h.read(dir .. "/ro/f"))
    h.run(as .. module_script("aes_dec_file") .. " " .. f .. " " .. f .. " 2>" .. h.q(dir .. "/result") .. " >/dev/null")
    assert.equal(KEY, h.read(dir .. "/result"))
    assert.equal("some plaintext", h.read(dir .. "/ro/f"))
    os.execute("chmod 755 " .. h.q(dir .. "/ro"))
    assert.equal("f ", listing(dir .. "/ro"))
  end)
end)
