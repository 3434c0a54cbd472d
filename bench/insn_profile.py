#!/usr/bin/env python3
"""Where one call's instructions go, by symbol: the difference between two
per-block profiles of bench/insn_profile.c (a run of CALLS calls and one of
none), divided by CALLS, with each block's start address mapped to the
symbol of the object that holds it through the guest's /proc/self/maps
(both programs of bench/insn-mips.sh write it where VEXAN_INSN_MAPS says).
Given a second run's three files (the floor's), prints both and the
difference, the largest differences first.

Usage: insn_profile.py CALLS MAPS PROFILE_CALLS PROFILE_NONE [MAPS PROFILE_CALLS PROFILE_NONE]
TOP (default 25) rows; needs the target's nm (NM, default mips-linux-gnu-nm)
and readelf."""
import bisect
import os
import subprocess
import sys
from collections import defaultdict

NM = os.environ.get("NM", "mips-linux-gnu-nm")


def mappings(path):
    """(start, end, file offset, object) of each file-backed mapping."""
    out = []
    for line in open(path):
        f = line.split()
        if len(f) >= 6 and f[5].startswith("/"):
            start, end = (int(x, 16) for x in f[0].split("-"))
            out.append((start, end, int(f[2], 16), f[5]))
    return out


symbol_cache = {}


def symbols(obj):
    """The object's function symbols, sorted, and its load segments."""
    if obj not in symbol_cache:
        names = []
        for args in (["-n", "--defined-only"], ["-n", "--defined-only", "-D"]):
            run = subprocess.run([NM] + args + [obj], capture_output=True, text=True)
            for line in run.stdout.splitlines():
                f = line.split()
                if len(f) == 3 and f[1] in "tTwW":
                    names.append((int(f[0], 16), f[2]))
        names.sort()
        loads = []
        run = subprocess.run(["readelf", "-lW", obj], capture_output=True, text=True)
        for line in run.stdout.splitlines():
            f = line.split()
            if f and f[0] == "LOAD":
                loads.append((int(f[1], 16), int(f[2], 16), int(f[4], 16)))  # offset, vaddr, filesz
        symbol_cache[obj] = ([a for a, _ in names], [n for _, n in names], loads)
    return symbol_cache[obj]


def name(maps, addr):
    for start, end, offset, obj in maps:
        if start <= addr < end:
            addrs, names, loads = symbols(obj)
            file_off = addr - start + offset
            elf = file_off
            for off, vaddr, size in loads:
                if off <= file_off < off + size:
                    elf = file_off - off + vaddr
            i = bisect.bisect_right(addrs, elf) - 1
            return os.path.basename(obj), names[i] if i >= 0 else "?"
    return "?", hex(addr)


def profile(path):
    counts = defaultdict(int)
    for line in open(path):
        a, n = line.split()
        counts[int(a, 16)] += int(n)
    return counts


def per_symbol(calls, maps_path, many_path, none_path):
    """Instructions per call of each symbol; the objects' names left out,
    since the floors hold libcrypto in the program, the module in vexan.so."""
    maps = mappings(maps_path)
    by = defaultdict(float)
    for sign, path in ((1, many_path), (-1, none_path)):
        for addr, n in profile(path).items():
            by[name(maps, addr)[1]] += sign * n / calls
    return by


def main():
    calls, top = int(sys.argv[1]), int(os.environ.get("TOP", "25"))
    runs = [per_symbol(calls, *sys.argv[i:i + 3]) for i in range(2, len(sys.argv), 3)]
    if len(runs) == 1:
        runs.append(defaultdict(float))
    a, b = runs
    print(f"{sum(a.values()):10.0f} {sum(b.values()):10.0f} {sum(a.values()) - sum(b.values()):10.0f}  per call")
    for sym in sorted(set(a) | set(b), key=lambda k: -abs(a[k] - b[k]))[:top]:
        print(f"{a[sym]:10.0f} {b[sym]:10.0f} {a[sym] - b[sym]:10.0f}  {sym}")


main()
