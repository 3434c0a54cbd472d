-- Runs busted under any Lua version: busted and its pure-Lua modules are
-- installed for 5.1 only, and later interpreters can load them from there.
-- Usage: lua run-busted.lua /path/to/busted [busted options...]
package.path = package.path .. ";/usr/share/lua/5.1/?.lua;/usr/share/lua/5.1/?/init.lua"
local busted = table.remove(arg, 1)
arg[0] = busted -- luacheck: ignore 122
dofile(busted)
