-- A time limit on each test, for both runners (busted through run-busted.lua,
-- and mini-busted.lua): a watchdog process, started once, ends the run when
-- one test has run for longer than VEXAN_TEST_TIMEOUT seconds (default 600,
-- generous for an emulated machine under load), and says which test it was,
-- so that a hang fails in minutes with the test's name rather than holding
-- the suite for ever. It kills the test's whole tree of processes, which a
-- hung tool is part of.
local M = {}

local limit = tonumber(os.getenv("VEXAN_TEST_TIMEOUT") or "") or 600
local marker

local function q(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end

local function set(text)
  local f = marker and io.open(marker, "w")
  if not f then return end
  f:write(text)
  f:close()
end

-- Starts the watchdog: it watches this process (the shell's parent) until
-- it exits.
function M.start()
  if marker or limit <= 0 then return end
  marker = os.tmpname()
  set("")
  local watchdog = table.concat({
    "lua=$PPID; f=" .. q(marker) .. "; limit=" .. math.floor(limit),
    "tree() { for c in $(pgrep -P \"$1\" 2>/dev/null); do tree \"$c\"; done; kill -KILL \"$1\" 2>/dev/null; }",
    "(while kill -0 \"$lua\" 2>/dev/null; do",
    "  sleep 2",
    "  start=$(head -n 1 \"$f\" 2>/dev/null)",
    "  [ -n \"$start\" ] || continue",
    "  if [ $(( $(date +%s) - start )) -gt \"$limit\" ]; then",
    "    echo \"test timed out after ${limit}s: $(tail -n +2 \"$f\")\" >&2",
    "    tree \"$lua\"; break",
    "  fi",
    "done; rm -f \"$f\") </dev/null >/dev/null &",
  }, "\n")
  local p = io.popen(watchdog)
  if p then p:close() end
end

-- A test named |name| starts now; nil when it ended.
function M.running(name)
  if name then set(os.time() .. "\n" .. name .. "\n") else set("") end
end

-- Under busted: the guard follows its test events.
function M.busted()
  local ok, busted = pcall(require, "busted")
  if not ok or not busted.subscribe then return end
  M.start()
  local function full_name(element, parent)
    if parent and parent.name and parent.descriptor ~= "file" then return parent.name .. " " .. element.name end
    return element.name
  end
  busted.subscribe({ "test", "start" }, function(element, parent)
    M.running(full_name(element, parent))
    return nil, true
  end)
  busted.subscribe({ "test", "end" }, function()
    M.running(nil)
    return nil, true
  end)
end

return M
