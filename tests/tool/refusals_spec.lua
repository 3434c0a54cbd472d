-- What the tool says when it refuses: the format it found and what opens
-- it, the memory a work factor needs, the traps a key file sets for a
-- passphrase, and the command or option a mistyped one may have meant.
local h = require("helpers")

local TOOL = assert(os.getenv("VEXAN_TOOL"), "VEXAN_TOOL names the tool to test")
local HEX = "00112233445566778899aabbccddeeff"
-- A minisign public key line: 56 base64 characters.
local KEY_LINE = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"
local BY_PASSPHRASE = "open it with vexan open --passphrase or --passphrase-file"
local BY_IDENTITY = "open it with vexan open -i IDENTITY_FILE"
local NOT_TEXT = " is not text: this looks like a key file: use --key-file"
local CHOSE_14 = "vexan: warning: scrypt work factor 14, not 18, to fit the memory this process may take "
  .. "(--work-factor sets it)\n"
-- An address-space limit of a small device's 64 MiB.
local SMALL = "ulimit -v 65536 && "
-- Where a memory limit is the tool's own: not that of an emulator, nor
-- under AddressSanitizer, whose shadow memory alone is larger.
local native = not h.EMULATED and not select(2, h.run("ldd " .. h.q(TOOL) .. " 2>/dev/null | grep -q libasan"))

describe("vexan refusals", function()
  local dir
  before_each(function()
    dir = h.tmpdir()
    h.write(dir .. "/plain", "a config line\n")
    h.write(dir .. "/pass", "correct horse\n")
    h.write(dir .. "/wrong", "not the one\n")
    -- A 16-byte key file: random bytes hold a control byte almost always.
    h.write(dir .. "/key", "\1\2\3\4k\0y\nbytes\255\254\253")
    h.write(dir .. "/zero", "pass\0word\n")
    h.write(dir .. "/nosig", "no signature beside it\n")
    local _, err, status = h.in_dir(dir, TOOL, table.concat({
      "$V age-keygen -o id 2> id.pub && sed -n 's/^Public key: //p' id.pub > id.recipient",
      "$V seal plain a.age -R id.recipient",
      "$V seal plain p.age --passphrase-file pass --work-factor 10",
      "$V seal plain pa.age --passphrase-file pass --work-factor 10 --armor",
      "$V seal plain k.vx --key-hex " .. HEX,
      "$V encrypt-file plain c --key k16key16key16key",
      "$V sign-keygen -p pub -s sec && $V sign --signify -s sec -m plain",
    }, " && "))
    assert.equal(0, status, err)
    if native then
      _, err, status = h.in_dir(dir, TOOL, "$V seal plain w16.age --passphrase-file pass --work-factor 16")
      assert.equal(0, status, err)
    end
  end)
  after_each(function() h.cleanup(dir) end)

  -- Each row: a name, the shell line, its exit status, and all it writes to
  -- standard error (a row whose text ends in "..." checks that beginning).
  -- Rows marked native run only where the limit is the tool's.
  local rows = {
    { "a key file as the passphrase file", "$V seal plain s --passphrase-file key", 1,
      "vexan: key" .. NOT_TEXT .. "\n" },
    { "a zero byte in the passphrase file", "$V open p.age s --passphrase-file zero", 1,
      "vexan: zero" .. NOT_TEXT .. "\n" },
    { "a wrong passphrase", "$V open p.age s --passphrase-file wrong", 1,
      "vexan: cannot open p.age: wrong passphrase\n" },
    { "identities for an age passphrase file", "$V open p.age s -i id", 1,
      "vexan: cannot open p.age: an age file sealed to a passphrase: " .. BY_PASSPHRASE .. "\n" },
    { "a key for an age passphrase file", "$V open p.age s --key-hex " .. HEX, 1,
      "vexan: cannot open p.age: sealed under a passphrase, not a key: vexan open --passphrase or "
        .. "--passphrase-file opens it\n" },
    { "identities for an armored age passphrase file", "$V open pa.age s -i id", 1,
      "vexan: cannot open pa.age: an age file sealed to a passphrase: " .. BY_PASSPHRASE .. "\n" },
    { "a key for an age file", "$V open a.age s --key-hex " .. HEX, 1,
      "vexan: cannot open a.age: an age file for identities: " .. BY_IDENTITY .. "\n" },
    { "a passphrase for an age file", "$V open a.age s --passphrase-file pass", 1,
      "vexan: cannot open a.age: an age file for identities: " .. BY_IDENTITY .. "\n" },
    { "identities for a file sealed under a key", "$V open k.vx s -i id", 1,
      "vexan: cannot open k.vx: a vexan sealed file under a key: open it with vexan open and --key, "
        .. "--key-hex or --key-file\n" },
    { "identities for a legacy container", "$V open c s -i id", 1,
      "vexan: cannot open c: a legacy container: decrypt it with vexan decrypt-file (vexan.aes_dec_file in Lua)\n" },
    { "open with no key", "$V open p.age s", 2,
      "vexan: open needs a key: --key KEY, --key -, --key-hex HEX, --key-file PATH, --passphrase, "
        .. "--passphrase-file PATH, or age identities (-i PATH)\nsee vexan open --help\n" },
    { "seal with no key", "$V seal plain s", 2,
      "vexan: seal needs a key: --key KEY, --key -, --key-hex HEX, --key-file PATH, --passphrase, "
        .. "--passphrase-file PATH, or age recipients (-r RECIPIENT, -R PATH)\nsee vexan seal --help\n" },
    { "decrypt-file given an age file", "$V decrypt-file a.age s --key k16key16key16key", 1,
      "vexan: cannot decrypt a.age: an age file for identities: " .. BY_IDENTITY .. "\n" },
    { "inspect given an age passphrase file", "$V inspect p.age", 1,
      "vexan: cannot inspect p.age: an age file sealed to a passphrase: " .. BY_PASSPHRASE .. "\n" },
    { "an identity file given to -R", "$V seal plain s -R id", 1,
      "vexan: cannot use key file id: not an age recipient (age1...) (an identity file: -R takes recipients; "
        .. "open -i takes it, vexan age-keygen -y prints its recipients)\n" },
    { "a key line given to -p", "$V verify -p " .. KEY_LINE .. " -m plain", 1,
      "vexan: cannot read key file " .. KEY_LINE .. ": No such file or directory (-p takes a key file; -P takes "
        .. "the key line itself)\n" },
    { "verify finds FILE.sig without FILE.minisig", "$V verify -p pub -m plain >/dev/null", 0, "" },
    { "verify finds neither", "$V verify -p pub -m nosig", 1,
      "vexan: cannot read signature nosig.minisig nor nosig.sig: No such file or directory (-x names another)\n" },
    { "a mistyped command", "$V sael plain s", 2, "vexan: unknown command sael: did you mean seal?\nsee vexan --help\n" },
    { "a mistyped command after help", "$V help verfy", 2,
      "vexan: unknown command verfy: did you mean verify?\nsee vexan --help\n" },
    { "a mistyped option", "$V open a.age s --keyfile k", 2,
      "vexan: unknown option --keyfile: did you mean --key-file?\nsee vexan open --help\n" },
    { "a mistyped option before the command", "$V --max-work-factr=3 open a.age s", 2,
      "vexan: unknown option --max-work-factr: did you mean --max-work-factor?\nsee vexan open --help\n" },
    { "an option three edits away", "$V open a.age s --kye-fiel k", 2,
      "vexan: unknown option --kye-fiel\nsee vexan open --help\n" },
    { "new-key to a terminal", "script -qec \"$V new-key\" /dev/null > t; rc=$?; tr -d '\\r' < t >&2; (exit $rc)", 2,
      "vexan: new-key does not print a key to a terminal: -o FILE writes a key file, -o - prints it\n"
        .. "see vexan new-key --help\n" },
    { "a small device seals and opens on the defaults",
      SMALL .. "$V seal plain s --passphrase-file pass && $V open s back --passphrase-file pass && cmp plain back",
      0, CHOSE_14, native = true },
    { "the work factor chosen is written", SMALL .. "$V seal plain s --passphrase-file pass 2>/dev/null && "
      .. "sed -n 2p s | cut -d' ' -f4 >&2", 0, "14\n", native = true },
    { "not under --quiet", SMALL .. "$V -q seal plain s --passphrase-file pass", 0, "", native = true },
    { "a work factor that does not fit, opened", SMALL .. "$V open w16.age s --passphrase-file pass", 1,
      "vexan: cannot open w16.age: scrypt work factor above the limit of memory: 16 needs 64 MiB, more than half "
        .. "of the ...", native = true },
    { "a work factor that does not fit, asked for", SMALL .. "$V seal plain s --passphrase-file pass --work-factor 16",
      1, "vexan: cannot seal plain: scrypt work factor above the limit of memory: 16 needs 64 MiB, more than half "
        .. "of the ...", native = true },
    { "a work factor above the limit set", "$V open w16.age s --passphrase-file pass --max-work-factor 15", 1,
      "vexan: cannot open w16.age: scrypt work factor above the limit: 16 needs 64 MiB of memory; "
        .. "--max-work-factor 16 opens it (in Lua, open_with_passphrase's third argument)\n", native = true },
  }
  it("names what it found and what to do", function()
    for _, row in ipairs(rows) do
      if native or not row.native then
        os.remove(dir .. "/s")
        local _, err, status = h.in_dir(dir, TOOL, row[2])
        assert.equal(row[3], status, row[1] .. ": " .. err)
        local want, got = h.beginning(row[4], err)
        assert.equal(want, got, row[1])
        if row[3] ~= 0 then assert.is_false(h.exists(dir .. "/s"), row[1]) end
      end
    end
  end)
end)
