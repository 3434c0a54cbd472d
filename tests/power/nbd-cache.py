#!/usr/bin/env python3
"""A disk with a volatile write cache, served over NBD on a Unix socket.

Writes since the last flush live in memory only; a flush (or a FUA write)
puts them in the image file. When the client goes away without a clean
flush (qemu killed: the power cut), the cache is lost: either all of it
(--cut drop) or a seeded random subset of its writes reaches the image, in
the order they were issued (--cut subset): a cache that had written some
blocks out, not others. One client, then the server exits.

Usage: nbd-cache.py IMAGE SOCKET --cut drop|subset --seed N
"""
import argparse
import os
import random
import socket
import struct
import sys

BLOCK = 4096
NBD_MAGIC = 0x4E42444D41474943
IHAVEOPT = 0x49484156454F5054
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY_MAGIC = 0x67446698

OPT_EXPORT_NAME, OPT_ABORT, OPT_INFO, OPT_GO = 1, 2, 6, 7
REP_ACK, REP_INFO, REP_ERR_UNSUP = 1, 3, (1 << 31) + 1
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH, CMD_TRIM, CMD_WRITE_ZEROES = 0, 1, 2, 3, 4, 6
CMD_FLAG_FUA = 1
FLAGS = 1 | 4 | 8 | 32 | 64  # has flags, flush, FUA, trim, write zeroes
EIO, EINVAL = 5, 22


def recv_exact(conn, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            raise EOFError
        buf += chunk
    return bytes(buf)


class Cache:
    """The image and the writes not yet flushed to it, in issue order."""

    def __init__(self, fd):
        self.fd = fd
        self.size = os.fstat(fd).st_size
        self.pending = []  # (offset, bytes), each within one block
        self.blocks = {}  # block number -> its bytes as the guest sees them
        self.writes = self.flushes = 0

    def _block(self, n):
        if n not in self.blocks:
            data = os.pread(self.fd, BLOCK, n * BLOCK)
            self.blocks[n] = bytearray(data.ljust(BLOCK, b"\0"))
        return self.blocks[n]

    def write(self, offset, data):
        self.writes += 1
        pos = 0
        while pos < len(data):
            n, within = divmod(offset + pos, BLOCK)
            take = min(BLOCK - within, len(data) - pos)
            piece = data[pos:pos + take]
            self._block(n)[within:within + take] = piece
            self.pending.append((offset + pos, piece))
            pos += take

    def read(self, offset, length):
        out = bytearray()
        while len(out) < length:
            n, within = divmod(offset + len(out), BLOCK)
            take = min(BLOCK - within, length - len(out))
            if n in self.blocks:
                out += self.blocks[n][within:within + take]
            else:
                out += os.pread(self.fd, take, offset + len(out)).ljust(take, b"\0")
        return bytes(out)

    def flush(self):
        self.flushes += 1
        for offset, piece in self.pending:
            os.pwrite(self.fd, piece, offset)
        self.pending.clear()
        self.blocks.clear()

    def cut(self, how, rng):
        """Returns (writes pending, writes kept)."""
        kept = [p for p in self.pending if how == "subset" and rng.random() < 0.5]
        for offset, piece in kept:
            os.pwrite(self.fd, piece, offset)
        pending = len(self.pending)
        self.pending.clear()
        self.blocks.clear()
        return pending, len(kept)


def option_reply(conn, opt, kind, data=b""):
    conn.sendall(struct.pack(">QIII", REPLY_MAGIC, opt, kind, len(data)) + data)


def handshake(conn, size):
    """Fixed newstyle negotiation; True once transmission starts."""
    conn.sendall(struct.pack(">QQH", NBD_MAGIC, IHAVEOPT, 1 | 2))  # fixed newstyle, no zeroes
    (client_flags,) = struct.unpack(">I", recv_exact(conn, 4))
    while True:
        magic, opt, length = struct.unpack(">QII", recv_exact(conn, 16))
        data = recv_exact(conn, length)
        if magic != IHAVEOPT:
            return False
        if opt == OPT_EXPORT_NAME:
            tail = b"" if client_flags & 2 else b"\0" * 124
            conn.sendall(struct.pack(">QH", size, FLAGS) + tail)
            return True
        if opt in (OPT_GO, OPT_INFO):
            option_reply(conn, opt, REP_INFO, struct.pack(">HQH", 0, size, FLAGS))
            option_reply(conn, opt, REP_ACK)
            if opt == OPT_GO:
                return True
        elif opt == OPT_ABORT:
            option_reply(conn, opt, REP_ACK)
            return False
        else:
            option_reply(conn, opt, REP_ERR_UNSUP)


def serve(conn, cache):
    def reply(handle, error=0, data=b""):
        conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY_MAGIC, error, handle) + data)

    while True:
        magic, flags, kind, handle, offset, length = struct.unpack(">IHHQQI", recv_exact(conn, 28))
        if magic != REQUEST_MAGIC:
            return
        data = recv_exact(conn, length) if kind == CMD_WRITE else b""
        if kind == CMD_DISC:
            return
        if kind in (CMD_READ, CMD_WRITE, CMD_WRITE_ZEROES, CMD_TRIM) and offset + length > cache.size:
            reply(handle, EINVAL)
            continue
        if kind == CMD_READ:
            reply(handle, 0, cache.read(offset, length))
        elif kind in (CMD_WRITE, CMD_WRITE_ZEROES):
            cache.write(offset, data if kind == CMD_WRITE else b"\0" * length)
            if flags & CMD_FLAG_FUA:
                cache.flush()  # more than FUA asks: a device may flush it all
            reply(handle)
        elif kind == CMD_FLUSH:
            cache.flush()
            reply(handle)
        elif kind == CMD_TRIM:
            reply(handle)  # advisory: the data may stay
        else:
            reply(handle, EINVAL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("socket")
    ap.add_argument("--cut", choices=("drop", "subset"), required=True)
    ap.add_argument("--seed", type=int, required=True)
    args = ap.parse_args()
    fd = os.open(args.image, os.O_RDWR)
    cache = Cache(fd)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(args.socket):
        os.unlink(args.socket)
    listener.bind(args.socket)
    listener.listen(1)
    print("listening", flush=True)
    conn, _ = listener.accept()
    listener.close()
    try:
        if handshake(conn, cache.size):
            serve(conn, cache)
    except (EOFError, ConnectionError):
        pass
    pending, kept = cache.cut(args.cut, random.Random(args.seed))
    os.fsync(fd)
    os.close(fd)
    print(f"cut: {cache.writes} writes, {cache.flushes} flushes; {pending} blocks written in the cache"
          f" since the last flush, {kept} kept", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
