-- Inputs that are not regular files (pipes, FIFOs, /dev/stdin, process
-- substitution). Each call runs in its
-- own interpreter, fed by the shell the way a user's command line feeds it;
-- the oracle is the same call with regular files.
local h = require("helpers")
local vexan = require("vexan")

local KEY = "stream key 16 by"

-- Runs f(src, dst, flag, key) of the module in a new interpreter after the
-- shell prefix |shell| (which may set up its standard input); returns what it
-- printed: the key on success, "nil" on failure.
local function call(dir, f, args, shell)
  local script = dir .. "/call.lua"
  h.write(script, "package.cpath = " .. string.format("%q", h.CPATH) .. "\n"
    .. "local vexan = require 'vexan'\n"
    .. "io.stderr:write(tostring((vexan." .. f .. "(arg[1], arg[2], arg[3], arg[4]))))\n")
  local quoted = {}
  for i, a in ipairs(args) do quoted[i] = a:match("^<%(") and a or h.q(a) end
  local cmd = h.LUA .. " " .. h.q(script) .. " " .. table.concat(quoted, " ")
  local out = h.run("bash -c " .. h.q((shell or "") .. cmd .. " 2>" .. h.q(dir .. "/result") .. " >/dev/null"))
  assert(out, "the shell failed")
  return h.read(dir .. "/result")
end

local function listing(dir)
  return (h.run("ls -A " .. h.q(dir) .. " | tr '\\n' ' '"))
end

describe("inputs that are not regular files", function()
  local dir, plain, container
  before_each(function()
    dir = h.tmpdir()
    local t = {}
    for i = 1, 300001 do t[i] = string.char((i * 13) % 256) end
    plain = table.concat(t)
    h.write(dir .. "/plain", plain)
    h.write(dir .. "/key", KEY)
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/ref.vxn", "0", dir .. "/key"))
    container = h.read(dir .. "/ref.vxn")
  end)
  after_each(function() h.cleanup(dir) end)

  -- Each row: what feeds the key, the key argument, a shell prefix.
  local key_rows = {
    { "a FIFO", "fifo", "mkfifo fifo && { cat key > fifo & } && " },
    { "/dev/stdin, a pipe", "/dev/stdin", "cat key | " },
    { "/dev/stdin, a redirected file", "/dev/stdin", "exec < key && " },
    { "process substitution", "<(cat key)", "" },
    { "a key longer than 16 bytes on a pipe", "/dev/stdin", "{ cat key; head -c 1000000 /dev/zero; } | " },
  }
  for _, row in ipairs(key_rows) do
    it("takes the first 16 bytes of a key file that is " .. row[1], function()
      local prefix = "cd " .. h.q(dir) .. " && " .. row[3]
      assert.are_not.equal("nil", call(dir, "aes_enc_file", { dir .. "/plain", dir .. "/out.vxn", "0", row[2] }, prefix))
      assert.is_true(h.read(dir .. "/out.vxn") == container, row[1])
    end)
  end

  it("completes a short key from a pipe with zeros, as a short key file", function()
    h.write(dir .. "/short", "short")
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/a.vxn", "0", dir .. "/short"))
    call(dir, "aes_enc_file", { dir .. "/plain", dir .. "/b.vxn", "0", "/dev/stdin" }, "printf short | ")
    assert.is_true(h.read(dir .. "/a.vxn") == h.read(dir .. "/b.vxn"))
    -- An empty pipe is an empty key file: the all-zero key, as before.
    assert.truthy(vexan.aes_enc_file(dir .. "/plain", dir .. "/z.vxn", "1", string.rep("\0", 16)))
    call(dir, "aes_enc_file", { dir .. "/plain", dir .. "/e.vxn", "0", "/dev/stdin" }, ": | ")
    assert.is_true(h.read(dir .. "/z.vxn") == h.read(dir .. "/e.vxn"))
  end)

  -- Each row: how the source arrives.
  local source_rows = {
    { "a pipe", "/dev/stdin", "cat %s | " },
    { "a pipe that delivers in small pieces", "/dev/stdin", "{ head -c 100 %s; sleep 0.2; tail -c +101 %s; } | " },
    { "a FIFO", "fifo", "mkfifo fifo && { cat %s > fifo & } && " },
    { "process substitution", "<(cat %s)", "" },
  }
  for _, row in ipairs(source_rows) do
    it("encrypts and decrypts a source that is " .. row[1] .. ", read to its end", function()
      local function feed(file) return "cd " .. h.q(dir) .. " && " .. row[3]:gsub("%%s", file) end
      local arg1 = row[2]:gsub("%%s", "plain")
      assert.equal(KEY, call(dir, "aes_enc_file", { arg1, dir .. "/out.vxn", "1", KEY }, feed("plain")))
      assert.is_true(h.read(dir .. "/out.vxn") == container, "container differs")
      os.remove(dir .. "/fifo")
      arg1 = row[2]:gsub("%%s", "ref.vxn")
      assert.equal(KEY, call(dir, "aes_dec_file", { arg1, dir .. "/out", "1", KEY }, feed("ref.vxn")))
      assert.is_true(h.read(dir .. "/out") == plain, "plaintext differs")
    end)
  end

  it("writes the header of an empty pipe with length zero", function()
    assert.equal(KEY, call(dir, "aes_enc_file", { "/dev/stdin", dir .. "/out.vxn", "1", KEY }, ": | "))
    assert.equal("\0\0\0\0\0\0\172\172" .. string.rep("\0", 120), h.read(dir .. "/out.vxn"))
  end)

  it("fails on a piped container shorter than its header or than its length, leaving nothing", function()
    h.write(dir .. "/short.vxn", container:sub(1, 100))
    h.write(dir .. "/cut.vxn", container:sub(1, 128 + 4096))
    for _, name in ipairs({ "short.vxn", "cut.vxn" }) do
      assert.equal("nil", call(dir, "aes_dec_file", { "/dev/stdin", dir .. "/out", "1", KEY },
        "cat " .. h.q(dir .. "/" .. name) .. " | "), name)
      assert.is_false(h.exists(dir .. "/out"), name)
    end
    assert.equal("call.lua cut.vxn key plain ref.vxn result short.vxn ", listing(dir))
  end)

  it("spools a piped source to its end before writing its container to a pipe", function()
    h.run("cd " .. h.q(dir) .. " && cat plain | " .. h.LUA .. " -e " .. h.q(
      "package.cpath = " .. string.format("%q", h.CPATH)
      .. "; io.stderr:write(tostring((require('vexan').aes_enc_file('/dev/stdin', '/dev/stdout', '1', '" .. KEY .. "'))))")
      .. " 2>" .. h.q(dir .. "/result") .. " | cat > " .. h.q(dir .. "/out.vxn"))
    assert.equal(KEY, h.read(dir .. "/result"))
    assert.is_true(h.read(dir .. "/out.vxn") == container, "container differs")
    -- The spool file has no name: nothing is left anywhere.
    assert.equal("key out.vxn plain ref.vxn result ", listing(dir))
  end)
end)
