#!/usr/bin/python3
"""An independent writer of age v1 files, over python3-cryptography, for the
tests: well-formed ones, and ones that break each rule a reader must
enforce, each with a valid MAC where a MAC can be made.

  age_model.py cases DIR   writes DIR/identity (an identity file),
                           DIR/passphrase, one file per case and
                           DIR/cases: a line per case, "NAME WITH EXPECTED",
                           WITH "i" (open with the identity) or "p" (with the
                           passphrase), EXPECTED "ok" or the reason, "_" for
                           spaces.
"""
import base64
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import serialization

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
SEGMENT = 65536


def polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if (top >> i) & 1 else 0
    return chk


def bech32(hrp, data):
    acc, bits, five = 0, 0, []
    for b in data:
        acc, bits = acc << 8 | b, bits + 8
        while bits >= 5:
            bits -= 5
            five.append(acc >> bits & 31)
    if bits:
        five.append(acc << (5 - bits) & 31)
    h = hrp.lower()
    exp = [ord(c) >> 5 for c in h] + [0] + [ord(c) & 31 for c in h]
    pm = polymod(exp + five + [0] * 6) ^ 1
    five += [pm >> 5 * (5 - i) & 31 for i in range(6)]
    return h + "1" + "".join(CHARSET[v] for v in five)


def b64(b):
    return base64.b64encode(b).decode().rstrip("=")


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def raw(pub):
    return pub.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def wrap(key, file_key):
    return ChaCha20Poly1305(key).encrypt(b"\0" * 12, file_key, None)


def x25519_stanza(recipient, file_key, share=None):
    eph = X25519PrivateKey.generate()
    share = raw(eph.public_key()) if share is None else share
    shared = eph.exchange(X25519PublicKey.from_public_bytes(recipient))
    body = wrap(hkdf(shared, share + recipient, b"age-encryption.org/v1/X25519"), file_key)
    return ["X25519", b64(share)], body


def scrypt_stanza(passphrase, file_key, log2n=10, salt=None):
    salt = os.urandom(16) if salt is None else salt
    key = hashlib.scrypt(passphrase, salt=b"age-encryption.org/v1/scrypt" + salt, n=1 << log2n, r=8, p=1,
                         maxmem=1 << 30, dklen=32)
    return ["scrypt", b64(salt), str(log2n)], wrap(key, file_key)


def body_lines(body):
    text = b64(body)
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    if not lines or len(lines[-1]) == 64:
        lines.append("")
    return "\n".join(lines) + "\n"


def header(stanzas, file_key, version="age-encryption.org/v1"):
    text = version + "\n"
    for args, body in stanzas:
        text += "-> " + " ".join(args) + "\n" + (body if isinstance(body, str) else body_lines(body))
    text += "---"
    mac = hmac.new(hkdf(file_key, b"", b"header"), text.encode("latin1"), hashlib.sha256).digest()
    return (text + " " + b64(mac) + "\n").encode("latin1")


def payload(file_key, plain, chunks=None, nonce=None):
    nonce = os.urandom(16) if nonce is None else nonce
    aead = ChaCha20Poly1305(hkdf(file_key, nonce, b"payload"))
    if chunks is None:
        pieces = [plain[i:i + SEGMENT] for i in range(0, len(plain), SEGMENT)] or [b""]
        chunks = [(p, i == len(pieces) - 1) for i, p in enumerate(pieces)]
    out = [nonce]
    for i, (piece, last) in enumerate(chunks):
        out.append(aead.encrypt(i.to_bytes(11, "big") + (b"\1" if last else b"\0"), piece, None))
    return b"".join(out)


def armor(data, eol="\n", columns=64, pad=True):
    text = base64.b64encode(data).decode()
    if not pad:
        text = text.rstrip("=")
    lines = [text[i:i + columns] for i in range(0, len(text), columns)]
    return (eol.join(["-----BEGIN AGE ENCRYPTED FILE-----"] + lines + ["-----END AGE ENCRYPTED FILE-----"])
            + eol).encode()


def cases(out):
    ident = X25519PrivateKey.generate()
    secret = ident.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                 serialization.NoEncryption())
    me = raw(ident.public_key())
    with open(os.path.join(out, "identity"), "w") as f:
        f.write("# public key: %s\n%s\n" % (bech32("age", me), bech32("AGE-SECRET-KEY-", secret).upper()))
    passphrase = b"model passphrase"
    with open(os.path.join(out, "passphrase"), "wb") as f:
        f.write(passphrase + b"\n")
    fk = os.urandom(16)
    plain = bytes(range(256)) * 300
    good = x25519_stanza(me, fk)
    pay = payload(fk, plain)
    share = good[0][1]
    table = []

    def case(name, data, expected="ok", with_="i"):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        table.append("%s %s %s" % (name, with_, expected.replace(" ", "_")))

    malformed, forged, cut = "malformed age header or armor", "damaged or forged", "cut short"
    case("good", header([good], fk) + pay)
    case("unknown-stanza-skipped", header([(["x-other", "a", "b"], os.urandom(50)), good], fk) + pay)
    # Short stanzas up to the header's size limit: 54 KB of them.
    case("many-unknown-stanzas", header([(["x"], b"")] * 9000 + [good], fk) + pay)
    case("empty-plaintext", header([good], fk) + payload(fk, b""))
    case("other-version", header([good], fk, "age-encryption.org/v2") + pay,
         "a sealed format this version does not know")
    case("no-stanza", header([], fk) + pay, malformed)
    case("x25519-three-args", header([(good[0] + ["x"], good[1])], fk) + pay, malformed)
    last = share[-1]
    odd = CHARSET  # any other character of the same 6-bit group's top bits
    bumped = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    nc = share[:-1] + bumped[bumped.index(last) + 1]
    case("x25519-share-not-canonical", header([([good[0][0], nc], good[1])], fk) + pay, malformed)
    case("x25519-share-padded", header([([good[0][0], share + "="], good[1])], fk) + pay, malformed)
    case("x25519-share-31-bytes", header([([good[0][0], b64(base64.b64decode(share + "=")[:31])], good[1])], fk)
         + pay, malformed)
    case("x25519-body-31-bytes", header([(good[0], good[1][:31])], fk) + pay, malformed)
    case("x25519-body-33-bytes", header([(good[0], good[1] + b"\0")], fk) + pay, malformed)
    case("x25519-zero-share", header([x25519_stanza(me, fk, b"\0" * 32)], fk) + pay, malformed)
    case("body-line-65-columns", header([(["x-other"], b64(os.urandom(49)) + "\n"), good], fk) + pay, malformed)
    # The same long line with its short last line after it: only the width
    # is wrong.
    case("body-line-66-columns-then-short", header([(["x-other"], b64(os.urandom(49)) + "\n\n"), good], fk) + pay,
         malformed)
    case("body-without-short-line", header([(["x-other"], b64(os.urandom(48)) + "\n"), good], fk) + pay, malformed)
    case("body-not-canonical", header([(["x-other"], "AB\n"), good], fk) + pay, malformed)
    case("empty-argument", header([(["x-other", ""], b""), good], fk) + pay, malformed)
    case("argument-not-printable", header([(["x-oth\x7fer"], b""), good], fk) + pay, malformed)
    case("scrypt-with-x25519", header([scrypt_stanza(passphrase, fk), good], fk) + pay, malformed)
    case("scrypt-with-x25519-by-passphrase", header([scrypt_stanza(passphrase, fk), good], fk) + pay, malformed, "p")
    case("only-unknown-stanzas", header([(["mlkem768x25519", "abc"], os.urandom(32))], fk) + pay,
         "no identity matched")
    h = header([good], fk)
    case("mac-changed", h[:-3] + (b"B" if h[-3:-2] != b"B" else b"C") + h[-2:] + pay, forged)
    case("mac-line-without-space", h.replace(b"--- ", b"---") + pay, malformed)
    case("mac-padded", h[:-1] + b"=\n" + pay, malformed)
    case("crlf-header", h.replace(b"\n", b"\r\n") + pay, malformed)
    case("header-cut", h[:-20], cut)
    case("nonce-cut", h + pay[:10], cut)
    full = plain[:SEGMENT]
    case("empty-last-after-whole", h + payload(fk, b"", [(full, False), (b"", True)]), forged)
    case("whole-last-not-flagged", h + payload(fk, b"", [(full, False)]), cut)
    case("trailing-byte", h + pay + b"\0", forged)
    case("last-chunk-empty-unflagged", h + payload(fk, b"", [(b"", False)]), forged)
    sp = header([scrypt_stanza(passphrase, fk)], fk)
    case("scrypt-good", sp + pay, "ok", "p")
    st = scrypt_stanza(passphrase, fk)
    case("scrypt-leading-zero", header([(st[0][:2] + ["010"], st[1])], fk) + pay, malformed, "p")
    case("scrypt-work-factor-08", header([(st[0][:2] + ["08"], st[1])], fk) + pay, malformed, "p")
    case("scrypt-salt-15-bytes", header([(["scrypt", b64(os.urandom(15)), "10"], st[1])], fk) + pay, malformed,
         "p")
    case("scrypt-above-limit", header([(["scrypt", st[0][1], "23"], st[1])], fk) + pay,
         "scrypt work factor above the limit", "p")
    case("scrypt-wrong-passphrase", header([scrypt_stanza(b"other", fk)], fk) + pay, "wrong passphrase", "p")
    binary = h + pay
    case("armor-good", armor(binary))
    case("armor-crlf", armor(binary, "\r\n"))
    case("armor-whitespace-around", b"\n \t\n" + armor(binary) + b"\n\n  \n")
    case("armor-garbage-after", armor(binary) + b"x\n", malformed)
    case("armor-short-line-inside", armor(binary, columns=60), malformed)
    case("armor-long-line", armor(binary, columns=68), malformed)
    # Padding ends the data: a full line that ends in "==" is the last one.
    case("armor-padded-line-inside", armor(binary[:46])[:-len(b"-----END AGE ENCRYPTED FILE-----\n")]
         + armor(binary[46:])[len(b"-----BEGIN AGE ENCRYPTED FILE-----\n"):], malformed)
    case("armor-no-padding", armor(binary[:-1], pad=False) if len(binary) % 3 == 1 else armor(binary + b"\0")
         .replace(b"=\n-----END", b"\n-----END"), malformed)
    case("armor-no-end", armor(binary)[:-len(b"-----END AGE ENCRYPTED FILE-----\n")], cut)
    case("armor-other-label", armor(binary).replace(b"AGE ENCRYPTED FILE", b"AGE FILE"), "not sealed")
    with open(os.path.join(out, "cases"), "w") as f:
        f.write("\n".join(table) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "cases":
        cases(sys.argv[2])
    else:
        sys.exit("usage: age_model.py cases DIR")
