#!/bin/sh
# Checks that each binary is built hardened, as Debian's hardening-check
# (devscripts) judges it: stack protector, fortified libc calls, read-only
# relocations, control-flow protection, and PIE for executables.
# Usage: check-hardening.sh BINARY...
#
# Two exceptions, each for a stated reason:
# - Immediate binding: vexan.so must bind lazily (native callers load it
#   without Lua, whose symbols it leaves unresolved until a Lua function
#   runs); check-shared-object.sh makes sure that it does.
# - Control-flow protection, only where the C library's start files (crti.o)
#   carry no IBT/SHSTK note (Debian 12's do not): the linker then drops the
#   note from every binary, its own included, however the code is compiled.
#   The code is still built with -fcf-protection.
set -eu
command -v hardening-check >/dev/null || { echo "FAIL: hardening-check not found (devscripts)"; exit 1; }
[ $# -gt 0 ] || { echo "usage: check-hardening.sh BINARY..."; exit 2; }
cc=${CC:-cc}
options=--nobindnow
case $(uname -m) in
  x86_64 | i?86)
    if ! readelf -n "$($cc -print-file-name=crti.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
      echo "note: this C library's crti.o has no IBT/SHSTK note; control-flow protection not checked"
      options="$options --nocfprotection"
    fi ;;
esac
status=0
for bin in "$@"; do
  # shellcheck disable=SC2086
  if ! report=$(hardening-check $options "$bin" 2>&1); then
    echo "FAIL: $report"
    status=1
  else
    echo "$report"
  fi
done
exit $status
