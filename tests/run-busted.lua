-- Runs busted under any Lua version: busted and its pure-Lua modules are
-- installed for 5.1 only, and later interpreters can load them from there.
-- Each test runs under the time limit of test-guard.lua.
-- Usage: lua run-busted.lua /path/to/busted [busted options...]
package.path = package.path .. ";/usr/share/lua/5.1/?.lua;/usr/share/lua/5.1/?/init.lua"
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local busted = table.remove(arg, 1)
table.insert(arg, 1, "--helper=" .. here .. "test-guard-busted.lua")
arg[0] = busted -- luacheck: ignore 122
dofile(busted)
