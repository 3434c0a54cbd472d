-- luacheck: every Lua file of the project passes `make lint`.
std = "max"
max_line_length = 130
files["tests/lua"] = { std = "+busted" }
files["tests/tool"] = { std = "+busted" }
files["rockspecs"] = { std = "+rockspec" }
-- The module table is also the global vexan.
read_globals = { "vexan" }
