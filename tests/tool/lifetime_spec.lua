-- The tool as a process: what each signal that ends it leaves behind, a
-- file size limit, a signal its parent ignored, whether other processes of
-- the same user may look into it; and where its output lands when the
-- destination is the caller's own standard output however spelled.
local h = require("helpers")

local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
local KEY = "cli key 16 bytes"

local sh = h.sh

-- Shell lines that start |command| (run by |prefix|, in the background)
-- with a FIFO as its source, feed it a first part and wait until its
-- temporary file exists (up to five minutes: an emulated tool on a loaded
-- machine starts slowly): then $pid is the tool, and fd 3 feeds it.
local function started(prefix, command)
  -- Job control, so that a command in the background does not start with
  -- SIGINT ignored.
  return "set -m; mkfifo src || exit 1\n" .. prefix .. TOOL .. " " .. command .. " 2>said & pid=$!\n"
    .. "exec 3>src && head -c 100000 /dev/zero >&3\n"
    .. "i=0; until ls -A | grep -q '^\\.vexan-.*\\.tmp$' || [ $i -ge 3000 ]; do sleep 0.1; i=$((i+1)); done\n"
end

describe("the vexan tool as a process", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.cleanup(dir) end)

  local function in_dir(script) return h.run("cd " .. h.q(dir) .. " && bash -c " .. h.q(script)) end

  it("removes its temporary file and dies of each signal that would end it", function()
    -- Each row: the signal, its number.
    local rows = { { "INT", 2 }, { "TERM", 15 }, { "HUP", 1 }, { "USR1", 10 }, { "USR2", 12 }, { "ALRM", 14 },
      { "XCPU", 24 }, { "VTALRM", 26 }, { "PROF", 27 } }
    for _, row in ipairs(rows) do
      sh("rm -f " .. h.q(dir) .. "/*")
      local out = in_dir(started("", "encrypt-file src out --key " .. h.q(KEY))
        .. "kill -" .. row[1] .. " $pid; wait $pid; echo status $?; exec 3>&-")
      assert.equal("status " .. (128 + row[2]), out:match("status %d+"), row[1])
      assert.equal("said\nsrc\n", sh("ls -A " .. h.q(dir)), row[1])
    end
  end)

  it("keeps a signal ignored that it was started with ignored (nohup, trap '' TERM)", function()
    local out = in_dir(started("sh -c \"trap '' TERM; exec \\\"\\$0\\\" \\\"\\$@\\\"\" ", "encrypt-file src out --key "
      .. h.q(KEY)) .. "kill -TERM $pid; head -c 1000 /dev/zero >&3; exec 3>&-; wait $pid; echo status $?")
    assert.equal("status 0", out:match("status %d+"))
    h.write(dir .. "/plain", string.rep("\0", 101000))
    sh("cd " .. h.q(dir) .. " && " .. TOOL .. " encrypt-file plain ref --key " .. h.q(KEY))
    assert.is_true(h.read(dir .. "/out") == h.read(dir .. "/ref"))
  end)

  it("fails past a file size limit (ulimit -f) with the reason, its temporary removed", function()
    -- 1 MiB goes through the stages' threads where a CPU is spare; 150 KB
    -- is written by the thread that started, which the signal would kill.
    for _, size in ipairs({ 1048576, 150000 }) do
      h.write(dir .. "/big", string.rep("x", size))
      for _, command in ipairs({ "encrypt-file big out", "seal big out" }) do
        local out = in_dir("ulimit -f 64; " .. TOOL .. " " .. command .. " --key " .. h.q(KEY) .. " 2>said; echo status $?")
        assert.equal("status 1", out:match("status %d+"), command .. ", " .. size)
        assert.is_truthy(h.read(dir .. "/said"):find("File too large", 1, true), command)
        assert.equal("big\nsaid\n", sh("ls -A " .. h.q(dir)), command)
      end
    end
  end)

  it("cannot be looked into by the same user's other processes (not dumpable)", function()
    if not select(2, h.run("[ \"$(id -u)\" = 0 ] && command -v setpriv >/dev/null")) then
      print("skipped: needs root and setpriv to run the tool as a user")
      return
    end
    sh("chmod 777 " .. h.q(dir))
    local tool = TOOL
    if not tool:find(" ") then
      sh("cp " .. h.q(TOOL) .. " " .. h.q(dir .. "/vexan-tool") .. " && chmod 755 " .. h.q(dir .. "/vexan-tool"))
      tool = h.q(dir .. "/vexan-tool")
    end
    -- Its /proc files belong to root, so the user cannot read its memory.
    local user = "setpriv --reuid=61001 --regid=61000 --clear-groups "
    local out = in_dir("mkfifo -m 666 src || exit 1\n" .. user .. tool .. " encrypt-file src out --key "
      .. h.q(KEY) .. " 2>said & pid=$!\nexec 3>src && head -c 100000 /dev/zero >&3\n"
      .. "i=0; until ls -A | grep -q '^\\.vexan-.*\\.tmp$' || [ $i -ge 3000 ]; do sleep 0.1; i=$((i+1)); done\n"
      .. "echo owner $(stat -c %u /proc/$pid/status); "
      .. user .. "cat /proc/$pid/environ >/dev/null 2>&1 && echo readable\n"
      .. "exec 3>&-; wait $pid; echo status $?")
    assert.equal("owner 0", out:match("owner %d+"), out)
    assert.is_nil(out:find("readable", 1, true))
    assert.equal("status 0", out:match("status %d+"))
  end)
end)

describe("where the vexan tool writes", function()
  local dir
  before_each(function()
    dir = h.tmpdir()
    h.write(dir .. "/plain", "some plaintext")
  end)
  after_each(function() h.cleanup(dir) end)

  it("writes through its own standard output however the path spells it: >> appends", function()
    local enc = TOOL .. " encrypt-file plain"
    sh("cd " .. h.q(dir) .. " && " .. enc .. " ref --key " .. h.q(KEY))
    local container = h.read(dir .. "/ref")
    -- Each row: the path; $$ is the tool's own process (exec).
    local rows = { "/dev/stdout", "/dev//stdout", "/dev/./stdout", "/dev/fd//1", "/dev/fd/./1", "/proc/self/fd/1",
      "/proc/thread-self/fd/1", "/proc/$$/fd/1", "/proc/$$/task/$$/fd/1", "/proc/self/fd/../fd/1" }
    for _, path in ipairs(rows) do
      local _, ok = h.run("cd " .. h.q(dir) .. " && printf 'first\\n' > log && sh -c "
        .. h.q("exec " .. enc .. " " .. path .. " --key '" .. KEY .. "'") .. " >> log")
      assert.is_true(ok, path)
      assert.is_true(h.read(dir .. "/log") == "first\n" .. container, path)
    end
  end)

  it("flushes a regular file it writes in place before it succeeds", function()
    if not select(2, h.run("command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null")) then
      print("skipped: needs strace")
      return
    end
    -- Another process's descriptor names a file written in place.
    -- (A sanitized tool's leak check cannot run under strace.)
    local out = sh("cd " .. h.q(dir) .. " && exec 5>log && echo old >&5 && "
      .. "ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=fsync,fdatasync -o trace " .. TOOL
      .. " encrypt-file plain /proc/$$/fd/5 --key " .. h.q(KEY) .. " && cat trace")
    assert.is_truthy(out:find("fsync(", 1, true) or out:find("fdatasync(", 1, true), out)
    sh("cd " .. h.q(dir) .. " && " .. TOOL .. " encrypt-file plain ref --key " .. h.q(KEY))
    assert.is_true(h.read(dir .. "/log") == h.read(dir .. "/ref"))
  end)

  it("fails when the flush or the close of a file written in place fails", function()
    if not select(2, h.run("command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null"))
      or TOOL:find(" ") then
      print("skipped: needs strace and a native tool")
      return
    end
    -- Another process's descriptor names a file written in place; the
    -- trace tells which fsync and which close are its own.
    local run = "exec 5>log && echo old >&5 && ASAN_OPTIONS=detect_leaks=0 strace %s " .. TOOL
      .. " encrypt-file plain /proc/$$/fd/5 --key " .. h.q(KEY)
    sh("cd " .. h.q(dir) .. " && bash -c " .. h.q(run:format("-e trace=openat,fsync,close -o trace")))
    local fd, nth = nil, { fsync = 0, close = 0 }
    local at = {}
    for line in io.lines(dir .. "/trace") do
      -- By its flags alone: a tool that is not dumpable shows a tracer
      -- that is not root no path strings.
      fd = fd or line:match("^openat%(%d+, [^,]+, O_WRONLY|O_NOCTTY|O_CLOEXEC%) = (%d+)")
      local call, arg = line:match("^(%a+)%((%d+)%)")
      if nth[call] then
        nth[call] = nth[call] + 1
        if fd and arg == fd and not at[call] then at[call] = nth[call] end
      end
    end
    for _, call in ipairs({ "fsync", "close" }) do
      assert.is_truthy(at[call], call)
      local inject = "-o /dev/null -e trace=" .. call .. " -e inject=" .. call .. ":error=EIO:when=" .. at[call]
      local out = h.run("cd " .. h.q(dir) .. " && bash -c " .. h.q(run:format(inject) .. " 2>said; echo status $?"))
      assert.equal("status 1", out:match("status %d+"), call)
      assert.is_truthy(h.read(dir .. "/said"):find("Input/output error", 1, true), call)
    end
  end)
end)
