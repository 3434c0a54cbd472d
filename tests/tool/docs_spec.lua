-- The help, the man page and the bash completion name the same commands
-- and, for each, the same options. The list of commands and the options of
-- each come from the tool itself (vexan --help, vexan COMMAND --help), so a
-- command or an option added to the tool and not to the man page or the
-- completion fails here.
local h = require("helpers")

local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
local MANUAL = "../../debian/vexan.1"
local COMPLETION = "../../completion/vexan.bash"

local function tool(args)
  local out, ok = h.run(TOOL .. " " .. args .. " 2>&1")
  assert(ok, "vexan " .. args .. " failed:\n" .. tostring(out))
  return out
end

-- The options of a help text's section |title|: each entry is a line that
-- starts "  -", its names (-o, --out) before the first run of two spaces.
-- Returns a list of entries, each a list of names.
local function help_options(text, title)
  local section = text:match("\n" .. title .. ":\n(.-)\n%S") or text:match("\n" .. title .. ":\n(.*)$") or ""
  local entries = {}
  for line in (section .. "\n"):gmatch("([^\n]*)\n") do
    local head = line:match("^  (%-.-)  ") or line:match("^  (%-%S+.*)$")
    if head then
      local names = {}
      for name in head:gmatch("%-%-?[%w][%w-]*") do
        if name:sub(2, 2) == "-" or #name == 2 then names[#names + 1] = name end
      end
      entries[#entries + 1] = names
    end
  end
  return entries
end

-- The man page as plain text: escapes and fonts dropped.
local function manual_text()
  return (h.read(MANUAL):gsub("\\%-", "-"):gsub("\\f[BIRP]", ""):gsub('\\"[^\n]*', ""))
end

-- The ".SS" subsections of the man page's COMMANDS, by command name.
local function manual_commands(text)
  local section = assert(text:match("\n%.SH COMMANDS\n(.-)\n%.SH "), "the man page has no COMMANDS section")
  local blocks, order = {}, {}
  local at = 1
  section = section .. "\n.SS"
  while true do
    local s, e, name, head = section:find("%.SS ([%w-]+)([^\n]*)\n", at)
    if not s then break end
    local next_s = section:find("\n%.SS", e) or #section
    blocks[name] = head .. "\n" .. section:sub(e + 1, next_s)
    order[#order + 1] = name
    at = next_s + 1
  end
  return blocks, order
end

-- Every option name written in |text|.
local function names_in(text)
  local found = {}
  for name in (" " .. text):gmatch("[%s(\"]+(%-%-?[%a][%w-]*)") do
    if name:sub(2, 2) == "-" or #name == 2 then found[name] = true end
  end
  return found
end

local function completion_lists()
  local lists = {}
  for var, value in h.read(COMPLETION):gmatch("\n_vexan_([%w_]+)=\"([^\"]*)\"") do
    local words = {}
    for w in value:gmatch("%S+") do words[#words + 1] = w end
    lists[var] = words
  end
  return lists
end

local function set_of(list)
  local s = {}
  for _, v in ipairs(list) do s[v] = true end
  return s
end

local function sorted(set)
  local l = {}
  for k in pairs(set) do l[#l + 1] = k end
  table.sort(l)
  return table.concat(l, " ")
end

describe("the tool's documentation", function()
  local help = tool("--help")
  local commands = {}
  for line in (help:match("\nCommands:\n(.-)\n\n") .. "\n"):gmatch("([^\n]*)\n") do
    commands[#commands + 1] = line:match("^  ([a-z][a-z-]*)")
  end
  local global = {}
  for _, names in ipairs(help_options(help, "Options of every command")) do
    for _, n in ipairs(names) do global[n] = true end
  end
  -- Each command's own options, from its help.
  local own = {}
  for _, c in ipairs(commands) do own[c] = help_options(tool(c .. " --help"), "Options") end

  it("reads a list of commands and options from the tool", function()
    assert.is_true(#commands >= 11, help)
    assert.is_true(global["--help"] and global["-q"] and true or false, sorted(global))
    assert.is_true(#own.seal >= 5)
    assert.same({ "-o", "--out" }, own["new-key"][1])
  end)

  it("gives each command a help of its own, with its usage", function()
    for _, c in ipairs(commands) do
      local text = tool(c .. " --help")
      assert.equal(text, tool("help " .. c), c)
      assert.truthy(text:find("^usage: vexan " .. c:gsub("%-", "%%-") .. "[ \n]"), c)
    end
  end)

  it("has the man page describe each command, naming exactly its options", function()
    local text = manual_text()
    local blocks, order = manual_commands(text)
    -- Names of other programs' flags (signify -G) are not the tool's.
    local anyone = {}
    for _, c in ipairs(commands) do
      for _, names in ipairs(own[c]) do
        for _, n in ipairs(names) do anyone[n] = true end
      end
    end
    assert.equal(table.concat(commands, " "), table.concat(order, " "))
    for _, c in ipairs(commands) do
      local named = names_in(blocks[c])
      for _, names in ipairs(own[c]) do
        local any = false
        for _, n in ipairs(names) do any = any or named[n] or false end
        assert.is_true(any, c .. ": the man page does not name " .. table.concat(names, ", "))
        for _, n in ipairs(names) do named[n] = nil end
      end
      for n in pairs(named) do
        if global[n] or not anyone[n] then named[n] = nil end
      end
      assert.equal("", sorted(named), c .. ": the man page names options it does not take")
    end
    -- Every option has its entry under OPTIONS.
    local options = assert(text:match("\n%.SH OPTIONS\n(.-)\n%.SH "))
    local entries = {}
    for head in options:gmatch("\n%.TP\n%.B[IR]* ([^\n]*)") do
      for n in pairs(names_in(head)) do entries[n] = true end
    end
    for _, c in ipairs(commands) do
      for _, names in ipairs(own[c]) do
        for _, n in ipairs(names) do assert.is_true(entries[n] or false, "OPTIONS lacks " .. n) end
      end
    end
    for n in pairs(global) do assert.is_true(entries[n] or false, "OPTIONS lacks " .. n) end
  end)

  it("has the completion offer each command and exactly its options", function()
    local lists = completion_lists()
    local offered = set_of(lists.commands)
    offered.help = nil
    assert.equal(sorted(set_of(commands)), sorted(offered))
    assert.equal(sorted(global), sorted(set_of(lists.global)))
    for _, c in ipairs(commands) do
      local want = {}
      for _, names in ipairs(own[c]) do
        for _, n in ipairs(names) do want[n] = true end
      end
      local list = lists["opts_" .. c:gsub("%-", "_")]
      assert.is_truthy(list, "the completion has no _vexan_opts_" .. c:gsub("%-", "_"))
      assert.equal(sorted(want), sorted(set_of(list)), c)
    end
  end)

  it("completes as bash runs it", function()
    local rows = {
      { "vexan se", "seal" },
      { "vexan seal --key-h", "--key-hex" },
      { "vexan new-key -", "--help --out --progress --quiet --version -h -o -q" },
      { "vexan --quiet open --passphrase-f", "--passphrase-file" },
      { "vexan help new", "new-key" },
    }
    for _, r in ipairs(rows) do
      local script = "source " .. h.q(COMPLETION) .. "; COMP_WORDS=(" .. r[1] .. "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        .. "_vexan; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '"
      local out = h.run("bash -c " .. h.q(script))
      assert.equal(r[2] .. " ", out, r[1])
    end
  end)
end)
