#!/bin/sh
# The vexan tool from the shell: a key, a file sealed and opened, a wrong
# key refused; then a legacy container and back, its header, and an RSA key
# pair. Usage: sh examples/demo-cli.sh PATH_TO_TOOL
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo
echo "== the vexan tool"
printf 'settings of the device\n' > "$dir/settings.txt"
echo "\$ vexan new-key -o device.box.key   # 16 random bytes, a new file of mode 600"
"$tool" new-key -o "$dir/device.box.key"
echo "\$ vexan seal settings.txt settings.vxb --key-file device.box.key"
"$tool" seal "$dir/settings.txt" "$dir/settings.vxb" --key-file "$dir/device.box.key"
echo "\$ vexan open settings.vxb - --key-file device.box.key"
"$tool" open "$dir/settings.vxb" - --key-file "$dir/device.box.key"
echo "\$ vexan open settings.vxb - --key-hex \$(vexan new-key)   # another key"
"$tool" open "$dir/settings.vxb" - --key-hex "$("$tool" new-key)" 2>&1 | sed "s|$dir/||" || true
echo "\$ vexan encrypt-file settings.txt settings.vxn --key-file device.key   # legacy container"
printf 'sixteen byte key' > "$dir/device.key"
"$tool" encrypt-file "$dir/settings.txt" "$dir/settings.vxn" --key-file "$dir/device.key"
echo "\$ vexan inspect settings.vxn"
"$tool" inspect "$dir/settings.vxn"
echo "\$ vexan decrypt-file settings.vxn settings.out --key - < device.key"
"$tool" decrypt-file "$dir/settings.vxn" "$dir/settings.out" --key - < "$dir/device.key"
cmp "$dir/settings.txt" "$dir/settings.out" && echo "(restored byte for byte)"
echo "\$ vexan keygen --out device.rsa   # private key to the file, public part shown"
# n is 256 hex digits: shown shortened, and marked so.
"$tool" keygen --out "$dir/device.rsa" |
  awk -F= 'length($2) > 40 { $2 = substr($2, 1, 32) "... (" length($2) " hex digits)" } { print $1 "=" $2 }'
echo "\$ vexan keygen --out device.rsa   # again: refused, the key stays"
"$tool" keygen --out "$dir/device.rsa" 2>&1 | sed "s|$dir/||" || true
echo "\$ vexan rsa-decrypt \$(vexan rsa-encrypt 'hello, device' --key-file device.rsa) --key-file device.rsa"
"$tool" rsa-decrypt "$("$tool" rsa-encrypt 'hello, device' --key-file "$dir/device.rsa")" --key-file "$dir/device.rsa"
