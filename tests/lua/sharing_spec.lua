-- Who may read what a file call writes, through each face that writes a
-- plaintext (the tool's open, box.open_file, aes_dec_file), as root and as
-- other users: the sharing rules of sticky directories, whatever the
-- machine's fs.protected_* sysctls say, the ACL and attributes of a file
-- replaced, and the default ACL of a directory. The other users are bare
-- numeric ids (setpriv), so nothing is added to the system and runs of the
-- suite at once cannot collide.
local h = require("helpers")
local box = require("vexan.box")
local vexan = require("vexan")

local KEY = "sealed key 16 by"
local SECRET = "the secret plaintext\n"
local GROUP = 61000
local USERS = { root = "", A = 61001, B = 61002, C = 61003 }

local function is_root() return (h.run("id -u")):match("%d+") == "0" end
local function have(tool) return select(2, h.run("command -v " .. tool .. " >/dev/null")) end

-- The set-up and the checks run system tools (chgrp, setfacl, getfattr), never
-- with the sanitizer runtime a sanitized run preloads for the interpreter:
-- some of them fail under its leak check.
local function sh(cmd) return h.sh("env -u LD_PRELOAD sh -c " .. h.q(cmd)) end

-- The shell prefix that runs a command as |who| (a key of USERS), in the group.
local function as(who)
  if who == "root" then return "" end
  return "setpriv --reuid=" .. USERS[who] .. " --regid=" .. GROUP .. " --clear-groups "
end

local function skip_unless_root(what)
  if is_root() and have("setpriv") and (not what or have(what)) then return false end
  print("skipped: needs root, setpriv" .. (what and " and " .. what or ""))
  return true
end

describe("sharing what a file call writes", function()
  local dir, faces
  before_each(function()
    dir = h.tmpdir()
    sh("chmod 755 " .. h.q(dir))
    h.write(dir .. "/plain", SECRET)
    h.write(dir .. "/key", KEY)
    assert.is_true(box.seal_file(dir .. "/plain", dir .. "/sealed", KEY))
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/container", "1", KEY))
    -- Copies of the module and the tool that every user may load.
    local lib = dir .. "/lib"
    sh("mkdir -p " .. h.q(lib .. "/vexan"))
    for template in h.CPATH:gmatch("[^;]+") do
      local so = template:gsub("%?", "vexan")
      if h.exists(so) and not h.exists(lib .. "/vexan.so") then
        sh("cp " .. h.q(so) .. " " .. h.q(lib .. "/vexan.so"))
        local box_so = template:gsub("%?", "vexan/box")
        sh("cp " .. h.q(box_so) .. " " .. h.q(lib .. "/vexan/box.so"))
      end
    end
    local tool = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
    if not tool:find(" ") then
      sh("cp " .. h.q(tool) .. " " .. h.q(dir .. "/vexan-tool"))
      tool = h.q(dir .. "/vexan-tool")
    end
    local cpath = string.format("%q", lib .. "/?.so")
    h.write(dir .. "/box.lua", "package.cpath = " .. cpath .. "\n"
      .. "local ok, why = require('vexan.box').open_file(arg[1], arg[2], " .. string.format("%q", KEY) .. ")\n"
      .. "io.stderr:write(tostring(ok) .. ' ' .. tostring(why))\nos.exit(ok and 0 or 1)\n")
    h.write(dir .. "/legacy.lua", "package.cpath = " .. cpath .. "\n"
      .. "local ok = require('vexan').aes_dec_file(arg[1], arg[2], '1', " .. string.format("%q", KEY) .. ")\n"
      .. "io.stderr:write(tostring(ok))\nos.exit(ok and 0 or 1)\n")
    -- Each face: a name and the command that writes the plaintext to a path
    -- that follows it.
    sh("chmod -R a+rX " .. h.q(dir))
    faces = {
      { "tool", tool .. " open sealed --key-file key" },
      { "box.open_file", h.LUA .. " box.lua sealed" },
      { "aes_dec_file", h.LUA .. " legacy.lua container" },
    }
  end)
  after_each(function() h.cleanup(dir) end)

  -- Runs |face| as |who| in dir, writing to |path|; returns success and
  -- what it said on standard error.
  local function write_as(who, face, path)
    local _, ok = h.run("cd " .. h.q(dir) .. " && " .. as(who) .. face[2] .. " " .. h.q(path)
      .. " >/dev/null 2>" .. h.q(dir .. "/said"))
    return ok, h.read(dir .. "/said") or ""
  end

  it("refuses another user's file or FIFO in a sticky directory others may write, for root too", function()
    if skip_unless_root() then return end
    -- Each row: who plants the name, who writes, a file or a FIFO, the
    -- directory's mode (owned by root, group GROUP), and whether the
    -- plaintext may go there.
    local rows = {
      { "A", "root", "file", "1777", false },
      { "A", "root", "fifo", "1777", false },
      { "A", "B", "file", "1777", false },
      { "A", "B", "file", "1770", false },
      { "A", "B", "fifo", "1770", false },
      { "A", "A", "file", "1777", true },
      { "root", "A", "file", "1777", true },
      { "A", "root", "file", "0777", true },
      { "A", "root", "fifo", "0777", true },
    }
    for _, row in ipairs(rows) do
      for _, face in ipairs(faces) do
        local what = table.concat({ face[1], row[1] .. "'s " .. row[3], "written by " .. row[2], row[4] }, ", ")
        local d = dir .. "/d"
        sh("rm -rf " .. h.q(d) .. " && mkdir " .. h.q(d) .. " && chgrp " .. GROUP .. " " .. h.q(d)
          .. " && chmod " .. row[4] .. " " .. h.q(d))
        local target = d .. "/report.txt"
        if row[3] == "file" then
          sh(as(row[1]) .. "sh -c " .. h.q("umask 0; : > " .. h.q(target)))
        else
          sh(as(row[1]) .. "mkfifo -m 622 " .. h.q(target))
          -- A reader, let go below whether or not anything opened the FIFO.
          sh("(cat " .. h.q(target) .. " > " .. h.q(dir .. "/got") .. "; touch " .. h.q(dir .. "/read")
            .. ") >/dev/null 2>&1 & true")
        end
        local ok, said = write_as(row[2], face, target)
        local got
        if row[3] == "fifo" then
          -- An open for writing lets the reader go, once it waits in its
          -- own open: tried again until it has gone (the reader may start
          -- late on a loaded machine, and then one try would leave it
          -- waiting for ever).
          local read = h.q(dir .. "/read")
          sh("i=0; while [ ! -e " .. read .. " ] && [ $i -lt 600 ]; do dd of=" .. h.q(target)
            .. " oflag=nonblock count=0 2>/dev/null; sleep 0.1; i=$((i+1)); done")
          got = h.read(dir .. "/got")
          os.remove(dir .. "/read")
        else
          got = h.read(target)
        end
        assert.equal(row[5], ok, what .. ": " .. said)
        assert.equal(row[5] and SECRET or "", got, what)
        if not row[5] and face[1] ~= "aes_dec_file" then
          assert.is_truthy(said:find("another user's file in a sticky directory others may write", 1, true), what)
        end
        assert.equal("report.txt\n", sh("ls -A " .. h.q(d)), what)
      end
    end
  end)

  -- The owner and group, the ACL without the comment lines, and the user.*
  -- attributes of |path|.
  local function access(path)
    return sh("stat -c %U:%G " .. h.q(path)) .. sh("getfacl -cp " .. h.q(path) .. " 2>/dev/null") .. "--\n"
      .. sh("getfattr --absolute-names -d " .. h.q(path) .. " | sed 1d")
  end

  it("keeps the ACL and user attributes of a file it replaces; the group shut out stays out", function()
    if skip_unless_root("setfacl") then return end
    local target = dir .. "/acl.txt"
    for _, face in ipairs(faces) do
      h.write(target, "old")
      sh("chgrp " .. GROUP .. " " .. h.q(target) .. " && chmod 640 " .. h.q(target)
        .. " && setfacl -m g::---,u:" .. USERS.A .. ":rw- " .. h.q(target)
        .. " && setfattr -n user.note -v kept " .. h.q(target))
      local before = access(target)
      assert.is_truthy(before:find("user:" .. USERS.A .. ":rw-", 1, true))
      assert.is_true((write_as("root", face, target)), face[1])
      assert.equal(SECRET, h.read(target), face[1])
      assert.equal(before, access(target), face[1])
      -- A member of the file's group cannot read it; the named user can.
      assert.is_false(select(2, h.run(as("C") .. "cat " .. h.q(target) .. " >/dev/null 2>&1")), face[1])
      assert.equal(SECRET, sh(as("A") .. "cat " .. h.q(target)), face[1])
      sh("rm -f " .. h.q(target))
    end
  end)

  it("gives a replaced file with no ACL none, where the directory's default ACL would give one", function()
    if skip_unless_root("setfacl") then return end
    local d = dir .. "/inherits"
    sh("mkdir " .. h.q(d) .. " && setfacl -d -m u::rw,g::r,o::---,u:" .. USERS.A .. ":rw,m::rw " .. h.q(d))
    local target = d .. "/plain.txt"
    for _, face in ipairs(faces) do
      -- The old file has no extended attribute at all: the temporary's
      -- inherited ACL must go.
      h.write(target, "old")
      sh("setfacl -b " .. h.q(target) .. " && chmod 640 " .. h.q(target))
      local before = access(target)
      assert.is_nil(before:find("user:" .. USERS.A, 1, true))
      assert.is_true((write_as("root", face, target)), face[1])
      assert.equal(SECRET, h.read(target), face[1])
      assert.equal(before, access(target), face[1])
      assert.equal("640", sh("stat -c %a " .. h.q(target)):match("%d+"), face[1])
      sh("rm -f " .. h.q(target))
    end
  end)

  it("gives a replaced file no set-ID bits and no file capabilities", function()
    if skip_unless_root("setcap") then return end
    local target = dir .. "/prog"
    for _, face in ipairs(faces) do
      h.write(target, "old")
      sh("chmod 6755 " .. h.q(target) .. " && setcap cap_net_raw+ep " .. h.q(target))
      assert.is_true((write_as("root", face, target)), face[1])
      assert.equal(SECRET, h.read(target), face[1])
      assert.equal("755", sh("stat -c %a " .. h.q(target)):match("%d+"), face[1])
      assert.equal("", sh("getcap " .. h.q(target)), face[1])
      sh("rm -f " .. h.q(target))
    end
  end)

  it("gives a new file what a shell redirect would: the directory's default ACL, or the umask", function()
    if skip_unless_root("setfacl") then return end
    -- Each row: the default ACL of the directory (none: the umask alone).
    local rows = { "u::rw,g::---,o::---", "u::rw,g::r,o::---,u:" .. USERS.A .. ":rw,m::rw", "" }
    for _, acl in ipairs(rows) do
      local d = dir .. "/new"
      sh("rm -rf " .. h.q(d) .. " && mkdir " .. h.q(d))
      if acl ~= "" then sh("setfacl -d -m " .. acl .. " " .. h.q(d)) end
      sh("cd " .. h.q(d) .. " && umask 022 && : > by-shell")
      local want = access(d .. "/by-shell") .. sh("stat -c %a " .. h.q(d .. "/by-shell"))
      for _, face in ipairs(faces) do
        local _, ok = h.run("cd " .. h.q(dir) .. " && umask 022 && " .. face[2] .. " new/out >/dev/null 2>&1")
        assert.is_true(ok, face[1] .. " " .. acl)
        assert.equal(want, access(d .. "/out") .. sh("stat -c %a " .. h.q(d .. "/out")), face[1] .. " " .. acl)
        os.remove(d .. "/out")
      end
    end
  end)

  it("refuses a zero byte in any path argument, and creates nothing", function()
    local p = dir .. "/plain"
    local out = dir .. "/out"
    local identity, recipient = box.age_keygen()
    assert.is_true(box.seal_file_to(p, dir .. "/s.age", recipient))
    local secret, public = box.sign_keygen()
    local signature = assert(box.sign_file(p, secret))
    -- Each row: the call, with the zero byte in one path.
    local rows = {
      { "seal_file source", function() return box.seal_file(p .. "\0x", out, KEY) end },
      { "seal_file destination", function() return box.seal_file(p, out .. "\0.vxb", KEY) end },
      { "open_file source", function() return box.open_file(dir .. "/sealed\0x", out, KEY) end },
      { "open_file destination", function() return box.open_file(dir .. "/sealed", out .. "\0.txt", KEY) end },
      { "aes_enc_file source", function() return vexan.aes_enc_file(p .. "\0x", out, "1", KEY) end },
      { "aes_enc_file destination", function() return vexan.aes_enc_file(p, out .. "\0x", "1", KEY) end },
      { "aes_dec_file destination", function() return vexan.aes_dec_file(dir .. "/container", out .. "\0x", "1", KEY) end },
      { "aes_enc_file key file", function() return vexan.aes_enc_file(p, out, "0", dir .. "/key\0x") end },
      { "aes_dec_file source", function() return vexan.aes_dec_file(dir .. "/container\0x", out, "1", KEY) end },
      { "aes_dec_file key file", function() return vexan.aes_dec_file(dir .. "/container", out, "0", dir .. "/key\0x") end },
      { "seal_file_to source", function() return box.seal_file_to(p .. "\0x", out, recipient) end },
      { "seal_file_to destination", function() return box.seal_file_to(p, out .. "\0.age", recipient, true) end },
      { "open_file_with source", function() return box.open_file_with(dir .. "/s.age\0x", out, identity) end },
      { "open_file_with destination",
        function() return box.open_file_with(dir .. "/s.age", out .. "\0/../../x", { identity }) end },
      { "sign_file source", function() return box.sign_file(p .. "\0.bin", secret) end },
      { "verify_file source", function() return box.verify_file(p .. "\0.bin", signature, public) end },
    }
    for _, row in ipairs(rows) do
      local ok, why = row[2]()
      assert.is_nil(ok, row[1])
      -- vexan.box says why; the legacy functions give no result.
      if not row[1]:find("^aes") then assert.equal("a zero byte in the path", (why or ""):match(": (.*)$"), row[1]) end
      assert.is_false(h.exists(out), row[1])
    end
    assert.equal("source: a zero byte in the path", select(2, box.seal_file(p .. "\0x", out, KEY)))
    assert.equal("destination: a zero byte in the path", select(2, box.open_file(dir .. "/sealed", out .. "\0", KEY)))
  end)
end)

describe("a core dump of the module's host", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  it("holds none of the plaintext a file call is working on", function()
    if h.LUA:find(" ") then
      -- An emulator's own core holds all of its guest's memory, whatever
      -- the guest marked.
      print("skipped: the host runs under an emulator")
      return
    end
    local line = "plaintext only the buffers held 0123456789\n"
    h.write(dir .. "/plain", string.rep(line, 5000))
    h.write(dir .. "/host.lua", "package.cpath = " .. string.format("%q", h.CPATH) .. "\n"
      .. "require('vexan').aes_enc_file('src', 'out', '1', 'core key 16 byte')\n")
    -- The host reads the FIFO into its buffers and waits for the rest; the
    -- write returns once the pipe holds no more than it can, so most of the
    -- plaintext is in the host's memory when it is made to dump core.
    local out = h.run("cd " .. h.q(dir) .. " && bash -c " .. h.q("mkfifo src || exit 1\n"
      .. "(ulimit -c unlimited; exec " .. h.LUA .. " host.lua) & pid=$!\n"
      .. "exec 3>src && cat plain >&3 && kill -ABRT $pid; wait $pid; exec 3>&-; ls core* 2>/dev/null"))
    local core = (out or ""):match("(core[%w.]*)")
    if not core then
      print("skipped: no core file here (kernel.core_pattern is " .. (h.run("cat /proc/sys/kernel/core_pattern")) .. ")")
      return
    end
    local found = h.run("grep -c " .. h.q("plaintext only the buffers held") .. " " .. h.q(dir .. "/" .. core)
      .. " || true")
    assert.equal("0", found:match("%d+"))
  end)
end)
