-- Shared helpers of the specs: temporary files, the openssl tool as an
-- independent oracle, and subprocesses whose standard output is checked.
local M = {}

M.IV_HEX = "37333035393138323634646661626365" -- "7305918264dfabce"
M.LUA = os.getenv("VEXAN_LUA") or "lua5.1"
M.CPATH = package.cpath
-- Under an emulator (the cross suites) every instruction is emulated: tests
-- whose point is not the size or the work factor take smaller ones there.
M.EMULATED = os.getenv("VEXAN_UNDER_EMULATION") ~= nil

local function shell_quote(s)
  return "'" .. s:gsub("'", "'\\''") .. "'"
end
M.q = shell_quote

function M.tohex(s)
  return (s:gsub(".", function(c) return string.format("%02X", c:byte()) end))
end

function M.fromhex(h)
  return (h:gsub("%x%x", function(p) return string.char(tonumber(p, 16)) end))
end

function M.write(path, data)
  local f = assert(io.open(path, "wb"))
  f:write(data)
  f:close()
end

function M.read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local data = f:read("*a")
  f:close()
  return data
end

function M.exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

-- Runs a shell command; returns its standard output and whether it succeeded.
function M.run(cmd)
  local p = assert(io.popen(cmd .. "; echo \"~$?\"", "r"))
  local out = p:read("*a")
  p:close()
  local body, status = out:match("^(.*)~(%d+)\n$")
  return body, tonumber(status) == 0
end

-- Runs a shell command that must succeed; returns its standard output.
function M.sh(cmd)
  local out, ok = M.run(cmd)
  assert(ok, cmd)
  return out
end

-- Runs one of the independent tools (openssl), never with a sanitizer
-- runtime that a sanitized test run preloads for the interpreter.
function M.tool(cmd)
  return M.run("env -u LD_PRELOAD " .. cmd)
end

-- Runs the shell command |command| on a new pseudo-terminal (script(1)) and
-- returns everything the terminal showed. |steps| holds pairs: a prompt to
-- wait for, then the line to type once it is shown (and Enter, unless it
-- ends with Ctrl-D); |action|, a shell command, runs once the last prompt is
-- shown.
function M.on_tty(command, steps, dir, action)
  local fifo, out = M.q(dir .. "/tty-in"), M.q(dir .. "/tty-out")
  local script = { "rm -f " .. fifo .. " " .. out, "mkfifo " .. fifo, ": >" .. out,
    "script -qfc " .. M.q(command) .. " /dev/null <" .. fifo .. " >" .. out .. " 2>&1 & pid=$!",
    "exec 3>" .. fifo }
  for i = 1, #steps, 2 do
    -- Up to five minutes for the prompt: an emulated tool on a loaded
    -- machine starts slowly.
    script[#script + 1] = "i=0; until grep -qF " .. M.q(steps[i]) .. " " .. out
      .. " || [ $i -ge 3000 ]; do sleep 0.1; i=$((i+1)); done"
    -- Enter after each line, unless it ends with Ctrl-D.
    local typed = steps[i + 1]
    if typed then
      script[#script + 1] = "printf '" .. (typed:find("\4$") and "%s" or "%s\\r") .. "' " .. M.q(typed) .. " >&3"
    end
  end
  if action then script[#script + 1] = action end
  -- End of input, then the end of the session; a tool that still waits is
  -- ended after five minutes, and the test fails on what it showed.
  script[#script + 1] = "exec 3>&-; i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done"
  script[#script + 1] = "kill $pid 2>/dev/null; wait $pid; true"
  M.run(table.concat(script, "\n"))
  return M.read(dir .. "/tty-out")
end

-- Runs a shell line in |dir| with |tool| as $V; returns standard output,
-- standard error and the exit status.
function M.in_dir(dir, tool, line)
  local err = dir .. "/stderr"
  local p = io.popen("cd " .. shell_quote(dir) .. " && V=" .. shell_quote(tool) .. " && { " .. line .. "; } 2>"
    .. shell_quote(err) .. "; echo \"~$?\"")
  local out = p:read("*a")
  p:close()
  local body, status = out:match("^(.*)~(%d+)\n$")
  return body, M.read(err), tonumber(status)
end

-- An expected text that ends in "..." stands for its beginning: returns the
-- two texts to compare.
function M.beginning(want, got)
  if want:sub(-3) ~= "..." then return want, got end
  want = want:sub(1, -4)
  return want, got:sub(1, #want)
end

-- A fresh directory, removed by cleanup().
function M.tmpdir()
  local name = os.tmpname()
  os.remove(name)
  os.execute("mkdir -p " .. shell_quote(name))
  return name
end

function M.cleanup(dir)
  os.execute("rm -rf " .. shell_quote(dir))
end

-- The number of descriptors this process holds, counted by a shell it
-- starts (its parent), leaving out the pipe to that shell and whatever
-- closes while it is counted: popen closes the pipe's other end only once
-- the shell runs, and on a busy machine the count can see both ends,
-- however many times it is taken.
function M.open_descriptors()
  return tonumber((M.run("me=$(readlink /proc/$$/fd/1); for f in /proc/$PPID/fd/*; do "
    .. "l=$(readlink \"$f\") && [ \"$l\" != \"$me\" ] && echo; done | wc -l")))
end

-- Runs each row of |calls| ({ name, function }) once, then |repeats|
-- times more, and fails naming the row when the process then holds more
-- descriptors than before those repeats, or Lua's heap grew by 2 KiB.
function M.assert_no_leaks(calls, repeats)
  repeats = repeats or 8
  for _, c in ipairs(calls) do
    c[2]()
    collectgarbage()
    collectgarbage()
    local fds, heap = M.open_descriptors(), collectgarbage("count")
    for _ = 1, repeats do c[2]() end
    collectgarbage()
    collectgarbage()
    assert(M.open_descriptors() <= fds, c[1] .. ": descriptors left open")
    assert(collectgarbage("count") < heap + 2, c[1] .. ": Lua's heap grew")
  end
end

-- |data| completed with zeros to whole blocks, encrypted (or, with
-- |decrypt|, decrypted) by `openssl enc -nopad`, as binary.
function M.openssl_aes(data, key16, dir, decrypt)
  local pad = (16 - #data % 16) % 16
  local src = dir .. "/oracle.in"
  M.write(src, data .. string.rep("\0", pad))
  local out, ok = M.tool("openssl enc -aes-128-cbc -nopad " .. (decrypt and "-d " or "")
    .. "-K " .. M.tohex(key16) .. " -iv " .. M.IV_HEX .. " -in " .. shell_quote(src))
  assert(ok, "openssl enc failed")
  return out
end

-- Runs a Lua snippet in a new interpreter with the module on its path and
-- returns its standard output.
function M.lua_output(snippet)
  local code = "package.cpath = " .. string.format("%q", M.CPATH) .. "; local vexan = require 'vexan'; "
    .. snippet
  return M.run(M.LUA .. " -e " .. shell_quote(code))
end

return M
