-- Hex text for the Lua peers of the benchmarks (box.lua, strings.lua):
-- uppercase out, either case in, as the module's own.
local M = {}

function M.tohex(s)
  return (s:gsub(".", function(c) return string.format("%02X", c:byte()) end))
end

function M.fromhex(h)
  return (h:gsub("%x%x", function(p) return string.char(tonumber(p, 16)) end))
end

return M
