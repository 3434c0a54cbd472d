local NAMES = { "aes_enc", "aes_dec", "aes_enc_file", "aes_dec_file", "gen_keys", "encrypt", "decrypt" }
local KEY = "0123456789abcdef"
local unpack = unpack or table.unpack

describe("loading the module", function()
  local vexan = require("vexan")

  local function function_names(t)
    local names = {}
    for k, v in pairs(t) do
      assert.is_function(v, k)
      names[#names + 1] = k
    end
    table.sort(names)
    return names
  end

  local expected = {}
  for i, n in ipairs(NAMES) do expected[i] = n end
  table.sort(expected)

  it("returns the table of the seven functions, also the global and package.loaded entry", function()
    assert.same(expected, function_names(vexan))
    assert.equal(vexan, _G.vexan)
    assert.equal(vexan, package.loaded.vexan)
  end)

  it("registers vexan.meta whose __index is itself and which holds the same functions", function()
    local meta = debug.getregistry()["vexan.meta"]
    assert.is_table(meta)
    assert.equal(meta, meta.__index)
    -- Each registration makes its own closure of the same C function.
    -- Lua 5.3 and later also name the metatable in __name.
    local functions = {}
    for k, v in pairs(meta) do
      if k ~= "__index" and k ~= "__name" then functions[k] = v end
    end
    assert.same(expected, function_names(functions))
    assert.equal(vexan.aes_enc("same", KEY), meta.aes_enc("same", KEY))
    assert.is_nil(getmetatable(vexan))
  end)

  it("reuses the registry metatable and the global table when loaded again", function()
    local meta = debug.getregistry()["vexan.meta"]
    package.loaded.vexan = nil
    local again = require("vexan")
    assert.equal(vexan, again)
    assert.equal(meta, debug.getregistry()["vexan.meta"])
    assert.same(expected, function_names(again))
  end)
end)

describe("argument conventions", function()
  local vexan = require("vexan")

  -- Each row: function, arguments, position of the argument that is wrong.
  local bad = {
    { "aes_enc", { {}, KEY }, 1 },
    { "aes_enc", { "x", nil }, 2 },
    { "aes_dec", { nil, KEY }, 1 },
    { "aes_dec", { "00", true }, 2 },
    { "aes_enc_file", { "a", "b", {}, KEY }, 3 },
    { "aes_dec_file", { "a", "b", "1" }, 4 },
    { "encrypt", { "x", "AB", {} }, 3 },
    { "decrypt", { "00", "AB", "03", nil }, 4 },
  }
  for _, row in ipairs(bad) do
    local name, args, pos = row[1], row[2], row[3]
    it(name .. " raises the argument error for argument #" .. pos, function()
      local ok, err = pcall(vexan[name], unpack(args, 1, 4))
      assert.is_false(ok)
      assert.matches("bad argument #" .. pos, err)
    end)
  end

  it("accepts a number as its decimal text", function()
    assert.equal(vexan.aes_enc("12345", KEY), vexan.aes_enc(12345, KEY))
    assert.equal(vexan.aes_enc("x", "1234567890"), vexan.aes_enc("x", 1234567890))
    assert.equal(vexan.aes_enc("x", tostring(0.5)), vexan.aes_enc("x", 0.5))
  end)

  it("ignores plaintext bytes after an embedded zero byte", function()
    assert.equal(vexan.aes_enc("ab", KEY), vexan.aes_enc("ab\0cd", KEY))
    assert.equal("ab", vexan.aes_dec(vexan.aes_enc("ab\0cd", KEY), KEY))
  end)

  it("ignores arguments beyond the ones a function names", function()
    assert.equal(vexan.aes_enc("x", KEY), vexan.aes_enc("x", KEY, {}, nil, function() end))
  end)
end)
