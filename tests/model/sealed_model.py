#!/usr/bin/python3
"""An independent reader and writer of the sealed format, written from the
README's description alone (pycryptodome, not OpenSSL), to hold vexan.box
to that text both ways.

Usage: sealed_model.py seal|open KEY_HEX CONTEXT_HEX IN OUT
       sealed_model.py open-passphrase PASSPHRASE_HEX IN OUT
  seal  writes the sealed bytes of IN to OUT
  open  writes the plaintext of the sealed bytes IN to OUT; on failure
        prints the reason, writes nothing and exits 1
"""
import hashlib
import hmac
import os
import sys

from Cryptodome.Cipher import ChaCha20_Poly1305

MAGIC = bytes.fromhex("5658424F581A")
SEGMENT = 65536
TAG = 16
HEADER = 56


class Failure(Exception):
    pass


def hmac256(key, msg):
    return hmac.new(key, msg, hashlib.sha256).digest()


def keys(key, salt, context):
    prk = hmac256(salt, key)
    payload = hmac256(prk, b"VXBOX payload key" + context + b"\x01")
    header = hmac256(prk, b"VXBOX header key" + context + b"\x01")
    return payload, header


def nonce(i, last):
    return i.to_bytes(11, "big") + (b"\x01" if last else b"\x00")


def seal(key, context, plain, salt=None, passphrase=None):
    salt = os.urandom(16) if salt is None else salt
    if passphrase is None:
        head = MAGIC + b"\x01\x00" + salt
    else:
        log2_n, r, p = 14, 8, 1
        key = hashlib.scrypt(passphrase, salt=salt, n=1 << log2_n, r=r, p=p, maxmem=1 << 29, dklen=16)
        head = MAGIC + b"\x01\x01" + bytes([log2_n, r, p]) + salt
    payload, header_key = keys(key, salt, context)
    out = [head, hmac256(header_key, head)]
    pieces = [plain[i:i + SEGMENT] for i in range(0, len(plain), SEGMENT)] or [b""]
    for i, piece in enumerate(pieces):
        c = ChaCha20_Poly1305.new(key=payload, nonce=nonce(i, i == len(pieces) - 1))
        ct, tag = c.encrypt_and_digest(piece)
        out += [ct, tag]
    return b"".join(out)


def open_segment(payload, i, last, data):
    c = ChaCha20_Poly1305.new(key=payload, nonce=nonce(i, last))
    try:
        return c.decrypt_and_verify(data[:-TAG], data[-TAG:])
    except ValueError:
        return None


def open_(key, context, data, passphrase=None):
    if len(data) < 7 or data[:6] != MAGIC:
        raise Failure("not sealed (neither the sealed bytes nor their hex text)")
    if data[6] != 1 or (len(data) > 7 and data[7] not in (0, 1)):
        raise Failure("a sealed format this version does not know")
    if len(data) < 8:
        raise Failure("cut short")
    kind = data[7]
    if kind == 1 and passphrase is None:
        raise Failure("sealed under a passphrase, not a key: vexan open --passphrase or --passphrase-file opens it")
    if kind == 0 and passphrase is not None:
        raise Failure("sealed under a key, not a passphrase: give --key, --key-hex or --key-file")
    salt_at = 11 if kind == 1 else 8
    header = salt_at + 16 + 32
    if len(data) < header:
        raise Failure("cut short")
    salt = data[salt_at:salt_at + 16]
    if kind == 1:
        key = hashlib.scrypt(passphrase, salt=salt, n=1 << data[8], r=data[9], p=data[10],
                             maxmem=1 << 29, dklen=16)
    payload, header_key = keys(key, salt, context)
    if not hmac.compare_digest(hmac256(header_key, data[:salt_at + 16]), data[salt_at + 16:header]):
        raise Failure("wrong key")
    pos, i, out = header, 0, []
    if pos == len(data):
        raise Failure("cut short")
    whole = SEGMENT + TAG
    while len(data) - pos > whole:
        p = open_segment(payload, i, False, data[pos:pos + whole])
        if p is None:
            raise Failure("damaged or forged")
        out.append(p)
        pos += whole
        i += 1
    rest = data[pos:]
    if len(rest) < TAG:
        raise Failure("cut short")
    p = open_segment(payload, i, True, rest)
    if p is None:
        if len(rest) == whole and open_segment(payload, i, False, rest) is not None:
            raise Failure("cut short")
        raise Failure("damaged or forged")
    out.append(p)
    return b"".join(out)


def main():
    if sys.argv[1] in ("open-passphrase", "seal-passphrase"):
        mode, key, passphrase, context = sys.argv[1][:4], None, bytes.fromhex(sys.argv[2]), b""
        src, dst = sys.argv[3:5]
    else:
        mode, key, context, src, dst = sys.argv[1:6]
        key, context, passphrase = bytes.fromhex(key), bytes.fromhex(context), None
    with open(src, "rb") as f:
        data = f.read()
    if mode == "seal":
        result = seal(key, context, data, passphrase=passphrase)
    else:
        try:
            result = open_(key, context, data, passphrase)
        except Failure as e:
            print(e)
            sys.exit(1)
    with open(dst, "wb") as f:
        f.write(result)


if __name__ == "__main__":
    main()
