-- busted's helper script (run-busted.lua passes it): the per-test time limit.
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "test-guard.lua").busted()
