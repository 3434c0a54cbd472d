-- A stand-in for busted that needs nothing beyond Lua 5.1 itself, so that
-- the same spec files run where busted's C modules are not built (under
-- emulation for other architectures). It implements what the specs use:
-- describe/it, setup/teardown, before_each/after_each, and the assert
-- functions equal, same, matches, truthy, falsy, is_true, is_false, is_nil,
-- is_table, is_function, is_string and are_not.equal.
-- Usage: lua mini-busted.lua [--cpath=PATTERN] [-o NAME] [spec files or dirs]

-- Each test runs under the time limit of test-guard.lua.
local guard = dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "test-guard.lua")
guard.start()

local specs = {}
for _, a in ipairs(arg) do
  local cpath = a:match("^%-%-cpath=(.*)$")
  if cpath then
    package.cpath = cpath .. ";" .. package.cpath
  elseif a == "-o" or a:match("^%-o") or a == "plainTerminal" then -- luacheck: ignore 542
  elseif a == "." or a:sub(-1) == "/" then
    local p = io.popen("ls " .. a .. "/*_spec.lua")
    for f in p:lines() do specs[#specs + 1] = f end
    p:close()
  else
    specs[#specs + 1] = a
  end
end

local function describe_value(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

local function fail(message, default)
  error((message and (tostring(message) .. ": ") or "") .. default, 3)
end

local function deep_equal(a, b)
  if type(a) ~= "table" or type(b) ~= "table" then return a == b end
  for k, v in pairs(a) do
    if not deep_equal(v, b[k]) then return false end
  end
  for k in pairs(b) do
    if a[k] == nil then return false end
  end
  return true
end

local checks = {
  equal = function(expected, actual, msg)
    if expected ~= actual then
      fail(msg, "expected " .. describe_value(expected) .. ", got " .. describe_value(actual))
    end
  end,
  same = function(expected, actual, msg)
    if not deep_equal(expected, actual) then fail(msg, "tables differ") end
  end,
  matches = function(pattern, actual, init, plain)
    if type(actual) ~= "string" or not actual:find(pattern, init, plain) then
      fail(nil, describe_value(actual) .. " does not match " .. describe_value(pattern))
    end
  end,
  truthy = function(v, msg) if not v then fail(msg, "expected a true value") end end,
  falsy = function(v, msg) if v then fail(msg, "expected a false value, got " .. describe_value(v)) end end,
  is_true = function(v, msg) if v ~= true then fail(msg, "expected true, got " .. describe_value(v)) end end,
  is_false = function(v, msg) if v ~= false then fail(msg, "expected false, got " .. describe_value(v)) end end,
  is_nil = function(v, msg) if v ~= nil then fail(msg, "expected nil, got " .. describe_value(v)) end end,
}
for _, t in ipairs({ "table", "function", "string" }) do
  checks["is_" .. t] = function(v, msg)
    if type(v) ~= t then fail(msg, "expected a " .. t .. ", got " .. type(v)) end
  end
end
checks.is_truthy = checks.truthy
checks.is_falsy = checks.falsy

local native_assert = assert
local assert_table = setmetatable({
  are_not = {
    equal = function(a, b, msg)
      if a == b then fail(msg, "expected values to differ: " .. describe_value(a)) end
    end,
  },
}, {
  __index = checks,
  __call = function(_, ...) return native_assert(...) end,
})
_G.assert = assert_table

-- The tree of blocks: each describe holds its hooks and its children.
local root = { children = {}, setup = {}, teardown = {}, before = {}, after = {} }
local current = root

function _G.describe(name, body)
  local block = { name = name, children = {}, setup = {}, teardown = {}, before = {}, after = {}, parent = current }
  current.children[#current.children + 1] = block
  current = block
  body()
  current = block.parent
end

function _G.it(name, body)
  current.children[#current.children + 1] = { name = name, test = body, parent = current }
end

function _G.setup(f) current.setup[#current.setup + 1] = f end
function _G.teardown(f) current.teardown[#current.teardown + 1] = f end
function _G.before_each(f) current.before[#current.before + 1] = f end
function _G.after_each(f) current.after[#current.after + 1] = f end

local passed, failed, failures = 0, 0, {}
-- VEXAN_TEST_TIMES names a file that each test's seconds are added to.
local times = os.getenv("VEXAN_TEST_TIMES") and io.open(os.getenv("VEXAN_TEST_TIMES"), "a")

local function full_name(node)
  local parts = {}
  while node and node.name do
    table.insert(parts, 1, node.name)
    node = node.parent
  end
  return table.concat(parts, " ")
end

local function hooks(block, field, reverse)
  local chain = {}
  while block do
    table.insert(chain, 1, block)
    block = block.parent
  end
  local list = {}
  for _, b in ipairs(chain) do
    for _, f in ipairs(b[field]) do list[#list + 1] = f end
  end
  if reverse then
    for i = 1, math.floor(#list / 2) do list[i], list[#list + 1 - i] = list[#list + 1 - i], list[i] end
  end
  return list
end

local function run_block(block)
  for _, f in ipairs(block.setup) do f() end
  for _, child in ipairs(block.children) do
    if child.test then
      local ok, err = true, nil
      for _, f in ipairs(hooks(block, "before")) do
        if ok then ok, err = pcall(f) end
      end
      guard.running(full_name(child))
      local started = os.time()
      if ok then ok, err = pcall(child.test) end
      guard.running(nil)
      if times then
        times:write(os.difftime(os.time(), started), " ", full_name(child), "\n")
        times:flush()
      end
      for _, f in ipairs(hooks(block, "after", true)) do
        local ok2, err2 = pcall(f)
        if ok and not ok2 then ok, err = ok2, err2 end
      end
      if ok then
        passed = passed + 1
        io.write("+")
      else
        failed = failed + 1
        io.write("-")
        failures[#failures + 1] = full_name(child) .. "\n  " .. tostring(err)
      end
      io.flush()
    else
      run_block(child)
    end
  end
  for _, f in ipairs(block.teardown) do f() end
end

for _, file in ipairs(specs) do
  root = { children = {}, setup = {}, teardown = {}, before = {}, after = {} }
  current = root
  local chunk = native_assert(loadfile(file))
  local ok, err = pcall(chunk)
  if not ok then
    failed = failed + 1
    failures[#failures + 1] = file .. ": " .. tostring(err)
  else
    ok, err = pcall(run_block, root)
    if not ok then
      failed = failed + 1
      failures[#failures + 1] = file .. ": " .. tostring(err)
    end
  end
end

print(("\n%d successes / %d failures"):format(passed, failed))
for _, f in ipairs(failures) do print("\nFailure -> " .. f) end
os.exit(failed == 0 and passed > 0 and 0 or 1)
