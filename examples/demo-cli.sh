#!/bin/sh
# The vexan tool from the shell: a key, a file sealed and opened, a wrong
# key refused; a log sealed to an age recipient and opened with the
# identity (and by age -d, where it is installed); an update signed and
# checked (and by minisign -V); then a legacy container and back, its
# header, and an RSA key pair. Usage: sh examples/demo-cli.sh PATH_TO_TOOL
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
printf 'boot ok\n' > "$dir/device.log"
echo "\$ vexan age-keygen -o server.key   # on the server; prints its recipient"
"$tool" age-keygen -o "$dir/server.key" 2>&1 | sed 's/\(age1.\{12\}\).*/\1.../'
recipient=$("$tool" age-keygen -y "$dir/server.key")
echo "\$ vexan seal -r age1... device.log device.log.age"
"$tool" seal -r "$recipient" "$dir/device.log" "$dir/device.log.age"
if command -v age >/dev/null 2>&1; then
  echo "\$ age -d -i server.key device.log.age"
  age -d -i "$dir/server.key" "$dir/device.log.age"
fi
echo "\$ vexan open -i server.key device.log.age -"
"$tool" open -i "$dir/server.key" "$dir/device.log.age" -
printf 'firmware image\n' > "$dir/update.bin"
echo "\$ vexan sign-keygen -p update.pub -s update.sec   # on the build machine"
"$tool" sign-keygen -p "$dir/update.pub" -s "$dir/update.sec"
echo "\$ vexan sign -s update.sec -m update.bin -t 'release 1.2'   # writes update.bin.minisig"
"$tool" sign -s "$dir/update.sec" -m "$dir/update.bin" -t 'release 1.2'
if command -v minisign >/dev/null 2>&1; then
  echo "\$ minisign -V -p update.pub -m update.bin"
  minisign -V -p "$dir/update.pub" -m "$dir/update.bin" | sed "s|$dir/||"
fi
echo "\$ vexan verify -p update.pub -m update.bin   # on the device"
"$tool" verify -p "$dir/update.pub" -m "$dir/update.bin"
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
