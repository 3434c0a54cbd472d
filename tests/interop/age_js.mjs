// The npm age implementation as a command for the interop tests:
//   node age_js.mjs keygen IDENTITY_FILE          prints the recipient
//   node age_js.mjs encrypt [-a] [-r RECIPIENT]... [-p PASSFILE [-w LOG2N]] IN OUT
//   node age_js.mjs decrypt [-i IDENTITY_FILE]... [-p PASSFILE] IN OUT
// A failure prints its message and exits 1.
import { readFileSync, writeFileSync } from "node:fs";
import { webcrypto } from "node:crypto";

// Node.js 18 (Debian 12's) has Web Crypto only as node:crypto's webcrypto,
// not as the global the package uses; it is loaded once that is set.
if (!globalThis.crypto) globalThis.crypto = webcrypto;
const age = await import("age-encryption");

const [command, ...rest] = process.argv.slice(2);
const opts = { r: [], i: [], a: false, p: null, w: null, files: [] };
for (let k = 0; k < rest.length; k++) {
  const a = rest[k];
  if (a === "-a") opts.a = true;
  else if (a === "-r") opts.r.push(rest[++k]);
  else if (a === "-i") opts.i.push(rest[++k]);
  else if (a === "-p") opts.p = readFileSync(rest[++k], "utf8").split("\n")[0];
  else if (a === "-w") opts.w = Number(rest[++k]);
  else opts.files.push(a);
}

const keyLines = (path) =>
  readFileSync(path, "utf8").split("\n").map((l) => l.trim()).filter((l) => l && !l.startsWith("#"));

try {
  if (command === "keygen") {
    const identity = await age.generateX25519Identity();
    writeFileSync(opts.files[0], identity + "\n", { mode: 0o600 });
    process.stdout.write((await age.identityToRecipient(identity)) + "\n");
  } else if (command === "encrypt") {
    const e = new age.Encrypter();
    if (opts.p !== null) {
      e.setPassphrase(opts.p);
      if (opts.w !== null) e.setScryptWorkFactor(opts.w);
    }
    for (const r of opts.r) e.addRecipient(r);
    const sealed = await e.encrypt(readFileSync(opts.files[0]));
    writeFileSync(opts.files[1], opts.a ? age.armor.encode(sealed) : sealed);
  } else if (command === "decrypt") {
    const d = new age.Decrypter();
    if (opts.p !== null) d.addPassphrase(opts.p);
    for (const f of opts.i) for (const id of keyLines(f)) d.addIdentity(id);
    let input = readFileSync(opts.files[0]);
    const text = input.subarray(0, 64).toString("latin1").trimStart();
    if (text.startsWith("-----BEGIN")) input = age.armor.decode(input.toString("latin1"));
    writeFileSync(opts.files[1], await d.decrypt(input, "uint8array"));
  } else {
    throw new Error("unknown command " + command);
  }
} catch (err) {
  process.stdout.write(String(err && err.message ? err.message : err) + "\n");
  process.exit(1);
}
