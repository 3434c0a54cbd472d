#!/usr/bin/env python3
"""Plants each fault of tests/mutate/faults in a copy of the tree, one at a
time, and runs the tests expected to catch it, then, if they all pass, the
whole suite. Prints the faults no test caught and the kill ratio.

Usage: tests/mutate/mutate.py [--faults FILE] [--work DIR] [--jobs N]
                              [--only ID[,ID...]] [--list] [--check]

The copy is made once from the working tree (tracked and untracked files,
build trees left out) into WORK/tree and built in WORK/build; before each
fault the files the previous one touched are put back, so that every fault
runs on a clean copy and only what it touched is rebuilt. The suite must pass
on the clean copy first.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# Where a rule's text is searched for when its file no longer holds it
# exactly once (the code moved).
SEARCH_DIRS = ("src", "tools", "include")
# Pseudo-tests: checks that are not CTest tests.
PSEUDO = {
    "lint": ["sh", "scripts/check-secret-compare"],
}


class Fault:
    def __init__(self, ident, title, origin):
        self.ident = ident
        self.title = title
        self.origin = origin
        self.file = None
        self.edits = []  # (find, into)
        self.tests = []
        self.equivalent = None

    def __repr__(self):
        return self.ident


def unescape(text):
    """\\n is a line break, \\t a tab, \\\\ a backslash."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def parse(path):
    faults, fault, pending = [], None, None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            origin = "%s:%d" % (os.path.basename(path), number)
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = re.match(r"^== ([a-z0-9][a-z0-9-]*)(?::\s*(.*))?$", line)
            if m:
                fault = Fault(m.group(1), m.group(2) or "", origin)
                faults.append(fault)
                pending = None
                continue
            m = re.match(r"^\s*(file|find|into|tests|equivalent):\s?(.*)$", line)
            if not m or fault is None:
                sys.exit("%s: cannot read %r" % (origin, line))
            key, value = m.group(1), m.group(2)
            if key == "file":
                fault.file = value.strip()
            elif key == "find":
                pending = unescape(value)
            elif key == "into":
                if pending is None:
                    sys.exit("%s: 'into' without a 'find'" % origin)
                fault.edits.append((pending, unescape(value)))
                pending = None
            elif key == "tests":
                fault.tests = value.split()
            elif key == "equivalent":
                fault.equivalent = value.strip()
    seen = set()
    for fault in faults:
        if fault.ident in seen:
            sys.exit("%s: fault %s named twice" % (fault.origin, fault.ident))
        seen.add(fault.ident)
        if not fault.edits:
            sys.exit("%s: fault %s has no find/into" % (fault.origin, fault.ident))
        if not fault.tests:
            sys.exit("%s: fault %s names no tests" % (fault.origin, fault.ident))
    return faults


def run(cmd, cwd, log, timeout=None):
    with open(log, "a", encoding="utf-8") as out:
        out.write("\n$ %s\n" % " ".join(cmd))
        out.flush()
        try:
            return subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write("timed out\n")
            return 124


def copy_tree(dst):
    files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT, check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    for rel in files:
        if not rel:
            continue
        src = os.path.join(ROOT, rel)
        if not os.path.lexists(src) or os.path.isdir(src):
            continue
        target = os.path.join(dst, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        replaced = os.path.lexists(target)
        if replaced:
            with open(src, "rb") as a, open(target, "rb") as b:
                if a.read() == b.read():
                    continue
            os.unlink(target)
        shutil.copy2(src, target, follow_symlinks=False)
        # A file put back after a run that was stopped mid-fault keeps the
        # source's old time stamp, older than what the fault built: a new
        # one makes the build redo it.
        if replaced and not os.path.islink(target):
            os.utime(target)
    # The installed Node.js modules of the interop tests (ignored by git),
    # as scripts/install-deps left them.
    modules = os.path.join(ROOT, "tests", "interop", "node_modules")
    link = os.path.join(dst, "tests", "interop", "node_modules")
    if os.path.isdir(modules) and not os.path.lexists(link):
        os.symlink(modules, link)


def candidates(tree, hint):
    if hint and os.path.exists(os.path.join(tree, hint)):
        yield hint
    for top in SEARCH_DIRS:
        for base, _, names in os.walk(os.path.join(tree, top)):
            for name in sorted(names):
                rel = os.path.relpath(os.path.join(base, name), tree)
                if rel != hint:
                    yield rel


def locate(tree, fault):
    """The file each edit applies to: the named one if its text is there
    exactly once, otherwise the one file of the tree that holds it once."""
    where = []
    for find, _ in fault.edits:
        found = None
        hits = []
        for rel in candidates(tree, fault.file):
            try:
                with open(os.path.join(tree, rel), encoding="utf-8") as f:
                    count = f.read().count(find)
            except (UnicodeDecodeError, OSError):
                continue
            if count == 1 and rel == fault.file:
                found = rel
                break
            if count:
                hits.append((rel, count))
        if found is None:
            if len(hits) == 1 and hits[0][1] == 1:
                found = hits[0][0]
            else:
                return None, "text %r found %s" % (find[:60], hits or "nowhere")
        where.append(found)
    return where, None


def ctest(build, regex, exclude, jobs, log):
    cmd = ["ctest", "-j", str(jobs), "--timeout", "600", "--output-on-failure"]
    if regex:
        cmd += ["-R", regex]
    if exclude:
        cmd += ["-E", exclude]
    return run(cmd, build, log)


def names_regex(names):
    return "^(%s)$" % "|".join(re.escape(n) for n in names) if names else None


def check(tree, build, tests, jobs, log, exclude=None):
    """0 when every test passes; the failing group's name otherwise."""
    pseudo = [t for t in tests if t in PSEUDO]
    real = [t for t in tests if t not in PSEUDO]
    for p in pseudo:
        if run(PSEUDO[p], tree, log) != 0:
            return p
    if real or exclude is not None:
        if ctest(build, names_regex(real), names_regex(exclude) if exclude else None, jobs, log) != 0:
            return " ".join(real) if real else "the rest of the suite"
    return None


def run_parallel(args, faults):
    """Shares the faults out among |args.parallel| workers, each this script
    on a copy of its own; prints each worker's lines and the whole ratio."""
    n = min(args.parallel, len(faults))
    jobs = max(1, args.jobs // n)
    workers = []
    for k in range(n):
        share = [f.ident for f in faults[k::n]]
        out = os.path.join(args.work, "worker%d.out" % k)
        os.makedirs(args.work, exist_ok=True)
        cmd = [sys.executable, os.path.abspath(__file__), "--faults", args.faults, "--work",
               os.path.join(args.work, "w%d" % k), "--jobs", str(jobs), "--parallel", "1", "--only", ",".join(share)]
        workers.append((out, subprocess.Popen(cmd, stdout=open(out, "w"), stderr=subprocess.STDOUT)))
    print("mutate: %d faults over %d copies (logs: %s/w*/logs)" % (len(faults), n, args.work), flush=True)
    killed = tried = 0
    tail = []
    failed = False
    for out, proc in workers:
        proc.wait()
        with open(out, encoding="utf-8") as f:
            text = f.read()
        for line in text.splitlines():
            m = re.match(r"^mutate: (\d+) of (\d+) faults killed", line)
            if m:
                killed += int(m.group(1))
                tried += int(m.group(2))
            elif line.startswith(("[", "stale rule", "broken rule", "survivor")):
                (print if line.startswith("[") else tail.append)(line)
            elif line.startswith("mutate: the clean copy") and "built and tested" not in line:
                tail.append(line)
                failed = True
    print()
    for line in tail:
        print(line)
    ratio = 100.0 * killed / tried if tried else 0.0
    print("\nmutate: %d of %d faults killed (%.1f%%), %d survived" % (killed, tried, ratio, tried - killed))
    return 1 if failed or tail else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--faults", default=os.path.join(HERE, "faults"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build-mutate"))
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("JOBS", "6")))
    ap.add_argument("--only", default=os.environ.get("FAULTS", ""))
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--check", action="store_true", help="only check that each rule applies to this tree")
    ap.add_argument("--no-baseline", action="store_true", help="do not first test the clean copy")
    ap.add_argument("--parallel", type=int, default=int(os.environ.get("MUTATE_PARALLEL", "1")),
                    help="copies of the tree worked on at once, the faults shared out among them")
    args = ap.parse_args()

    # A fault that makes a test hang fails it in minutes, not at the
    # suite's own limit.
    os.environ.setdefault("VEXAN_TEST_TIMEOUT", "240")
    faults = parse(args.faults)
    if args.only:
        wanted = set(args.only.replace(",", " ").split())
        unknown = wanted - {f.ident for f in faults}
        if unknown:
            sys.exit("no such fault: %s" % " ".join(sorted(unknown)))
        faults = [f for f in faults if f.ident in wanted]
    if args.list:
        for f in faults:
            print("%-32s %s" % (f.ident, f.title))
        return 0

    if args.check:
        bad = 0
        for f in faults:
            files, why = locate(ROOT, f)
            if files is None:
                bad += 1
                print("stale rule %s (%s): %s" % (f.ident, f.origin, why))
        print("mutate: %d of %d rules apply" % (len(faults) - bad, len(faults)))
        return 1 if bad else 0

    args.work = os.path.abspath(args.work)
    if args.parallel > 1:
        return run_parallel(args, faults)
    tree = os.path.join(args.work, "tree")
    build = os.path.join(args.work, "build")
    logs = os.path.join(args.work, "logs")
    os.makedirs(tree, exist_ok=True)
    os.makedirs(logs, exist_ok=True)
    copy_tree(tree)
    log = os.path.join(logs, "clean.log")
    open(log, "w").close()
    print("mutate: the clean copy, built and tested (log: %s)" % log, flush=True)
    # Configured each run: CTest's limit for each test is the same as the
    # busted guard's, so that a fault that hangs a native test fails it in
    # minutes too.
    if run(["cmake", "-S", tree, "-B", build, "-DVEXAN_WERROR=OFF",
            "-DVEXAN_TEST_TIMEOUT=" + os.environ["VEXAN_TEST_TIMEOUT"]], tree, log) != 0:
        sys.exit("mutate: the clean copy does not configure")
    if run(["cmake", "--build", build, "-j", str(args.jobs)], tree, log) != 0:
        sys.exit("mutate: the clean copy does not build")
    all_tests = sorted({t for f in faults for t in f.tests})
    failing = None if args.no_baseline else check(tree, build, all_tests, args.jobs, log, exclude=[])
    if failing:
        sys.exit("mutate: the clean copy fails (%s): see %s" % (failing, log))

    killed, survived, broken, stale = [], [], [], []
    started = time.time()
    for n, fault in enumerate(faults, 1):
        log = os.path.join(logs, fault.ident + ".log")
        open(log, "w").close()
        files, why = locate(tree, fault)
        if files is None:
            stale.append((fault, why))
            print("[%d/%d] %-32s STALE  %s" % (n, len(faults), fault.ident, why), flush=True)
            continue
        originals = {}
        for rel, (find, into) in zip(files, fault.edits):
            path = os.path.join(tree, rel)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            originals.setdefault(rel, text)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(find, into, 1))
        t0 = time.time()
        try:
            if run(["cmake", "--build", build, "-j", str(args.jobs)], tree, log) != 0:
                broken.append(fault)
                verdict = "BROKEN (does not build)"
            else:
                by = check(tree, build, fault.tests, args.jobs, log)
                if not by:
                    by = check(tree, build, [], args.jobs, log, exclude=[t for t in fault.tests if t not in PSEUDO])
                    if by:
                        by = "the rest of the suite"
                if by:
                    killed.append(fault)
                    verdict = "killed by " + by
                else:
                    survived.append(fault)
                    verdict = "SURVIVED"
        finally:
            # Put back with a new time stamp, so that the next build redoes
            # what this one built from the fault.
            for rel, text in originals.items():
                with open(os.path.join(tree, rel), "w", encoding="utf-8") as f:
                    f.write(text)
        note = " (near-equivalent)" if fault.equivalent else ""
        print("[%d/%d] %-32s %s%s  %.0fs" % (n, len(faults), fault.ident, verdict, note, time.time() - t0),
              flush=True)
    # Leave the copy's build matching the clean tree.
    run(["cmake", "--build", build, "-j", str(args.jobs)], tree, os.path.join(logs, "clean.log"))

    print()
    for fault, why in stale:
        print("stale rule %s (%s): %s" % (fault.ident, fault.origin, why))
    for fault in broken:
        print("broken rule %s (%s): the fault does not build" % (fault.ident, fault.origin))
    for fault in survived:
        extra = " [near-equivalent: %s]" % fault.equivalent if fault.equivalent else ""
        print("survivor %s (%s): %s%s" % (fault.ident, fault.origin, fault.title, extra))
    tried = len(killed) + len(survived)
    ratio = 100.0 * len(killed) / tried if tried else 0.0
    print("\nmutate: %d of %d faults killed (%.1f%%), %d survived, %d stale, %d broken, %.0f minutes"
          % (len(killed), tried, ratio, len(survived), len(stale), len(broken), (time.time() - started) / 60))
    return 1 if survived or stale or broken else 0


if __name__ == "__main__":
    sys.exit(main())
