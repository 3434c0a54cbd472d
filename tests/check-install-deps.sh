#!/bin/sh
# scripts/install-deps as a user who is not root: without sudo it must name
# what is missing and the command for root, and fail (never "sudo: not
# found"); with sudo it must run apt-get through it, waiting for the lock.
# The command search path holds only what the script needs, so the host's own
# sudo, or its lack, does not matter. Run as root, the script runs as nobody.
# Usage: check-install-deps.sh SOURCE_DIR
set -eu
src=$1
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
for tool in sh dpkg-query grep id; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done
cp "$src/scripts/install-deps" "$tmp/install-deps"
chmod -R a+rX "$tmp"
as_user=""
[ "$(id -u)" -ne 0 ] || as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
missing=vexan-check-no-such-package

# No root, no sudo.
rc=0
$as_user env -i PATH="$tmp/bin" HOME=/ sh "$tmp/install-deps" --demo $missing >"$tmp/out" 2>&1 || rc=$?
[ $rc -ne 0 ] && [ $rc -ne 127 ] || { cat "$tmp/out"; fail "without sudo: exit status $rc"; }
grep -q "not found" "$tmp/out" && { cat "$tmp/out"; fail "without sudo: a command was not found"; }
grep -q "^install-deps: missing Debian packages:.* $missing\$" "$tmp/out" ||
  { cat "$tmp/out"; fail "without sudo: the missing package is not named"; }
grep -q "^  apt-get update && apt-get install --no-install-recommends .*$missing\$" "$tmp/out" ||
  { cat "$tmp/out"; fail "without sudo: no apt-get line to run as root"; }

# With sudo: each apt-get runs through it with the lock timeout, update first.
cat >"$tmp/bin/sudo" <<EOF
#!$(command -v sh)
echo "\$*" >>"$tmp/sudo.log"
EOF
chmod 755 "$tmp/bin/sudo"
touch "$tmp/sudo.log" && chmod 666 "$tmp/sudo.log"
$as_user env -i PATH="$tmp/bin" HOME=/ sh "$tmp/install-deps" --demo $missing >"$tmp/out" 2>&1 ||
  { cat "$tmp/out"; fail "with sudo: install-deps failed"; }
grep -q 'apt-get -o DPkg::Lock::Timeout=600 update' "$tmp/sudo.log" &&
  grep -q "apt-get -o DPkg::Lock::Timeout=600 install .*$missing" "$tmp/sudo.log" &&
  [ "$(grep -n update "$tmp/sudo.log" | cut -d: -f1)" = 1 ] ||
  { cat "$tmp/sudo.log"; fail "with sudo: apt-get was not run through sudo as expected"; }
echo "install-deps: ok"
