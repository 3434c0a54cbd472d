#!/bin/sh
# The guest's /init. The kernel command line says what this boot does:
#   power.mode=setup  make the file system on /dev/vda, write generation 0
#                     of every target, power off cleanly
#   power.mode=loop   replace every target with generation 1, 2, ... until
#                     the host cuts the power; "@@ done WRITER G" is printed
#                     once the writer of generation G has returned
#   power.mode=check  after a cut: the file system's own repair, its fsck,
#                     then what every target holds ("@@ found WRITER STATE G")
# power.fs names the file system. Lines for the host start with "@@ ".
export PATH=/bin:/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for m in $(cat /modules/order); do insmod "/modules/$m" 2>/dev/null; done
mode=$(sed -n 's/.*power\.mode=\([a-z]*\).*/\1/p' /proc/cmdline)
fs=$(sed -n 's/.*power\.fs=\([a-z0-9]*\).*/\1/p' /proc/cmdline)
export LUA_CPATH="/lib/lua/?.so"
KEY=/keys/seal.key          # 16 bytes, for seal and open
LKEY=0123456789abcdef       # the legacy commands' key
OKEY=30313233343536373839616263646566
OIV=37333035393138323634646661626365
D=/mnt/t

say() { echo "@@ $*"; }
off() { sync; umount /mnt 2>/dev/null; poweroff -f; }

i=0
while [ ! -b /dev/vda ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done

# content W G: generation G of writer W, a size of its own (64 to 256 KiB
# + 64 bytes), its first line naming both.
content() {
  n=$(( ($2 * 7919) % 4096 + 1 ))
  printf '%-63s\n' "$1 $2"
  yes "$(printf '%-62s' "$1-$2-fill")" | head -n "$n"
}

# The writers: each replaces (or creates) its target with generation G
# from the plaintext /tmp/p.
write() {
  w=$1 g=$2
  case $w in
    seal | in-place) vexan -q seal /tmp/p "$D/$w" "--key-file=$KEY" ;;
    open) vexan -q seal /tmp/p /tmp/s "--key-file=$KEY" && vexan -q open /tmp/s $D/open "--key-file=$KEY" ;;
    encrypt-file) vexan -q encrypt-file /tmp/p $D/encrypt-file --key $LKEY ;;
    lua-aes) lua5.1 -e "assert(require('vexan').aes_enc_file('/tmp/p', '$D/lua-aes', '1', '$LKEY'))" ;;
    lua-box) lua5.1 -e "assert(require('vexan.box').seal_file('/tmp/p', '$D/lua-box', io.open('$KEY'):read('*a')))" ;;
    new-key) vexan -q new-key -o "$D/new-key.$g" && rm -f "$D/new-key.$((g - 2))" ;;
    age-keygen) vexan -q age-keygen -o "$D/age-keygen.$g" 2>/dev/null && rm -f "$D/age-keygen.$((g - 2))" ;;
    age) age -r "$(cat /keys/age.pub)" -o $D/age /tmp/p ;;
    openssl) openssl enc -aes-128-cbc -K $OKEY -iv $OIV -in /tmp/p -out $D/openssl ;;
    cp) cp /tmp/p $D/cp ;;
    printf) data=$(cat /tmp/p) && printf '%s\n' "$data" > $D/printf ;;
  esac
}
WRITERS="seal in-place open encrypt-file lua-aes lua-box new-key age-keygen age openssl cp printf"

# plain W: the target's plaintext into /tmp/o; nonzero when it does not open.
plain() {
  rm -f /tmp/o
  case $1 in
    seal | in-place | lua-box) vexan -q open "$D/$1" /tmp/o "--key-file=$KEY" 2>/dev/null ;;
    encrypt-file | lua-aes) vexan -q decrypt-file "$D/$1" /tmp/o --key $LKEY >/dev/null 2>&1 ;;
    age) age -d -i /keys/age.id -o /tmp/o "$D/age" 2>/dev/null ;;
    openssl) openssl enc -d -aes-128-cbc -K $OKEY -iv $OIV -in $D/openssl -out /tmp/o 2>/dev/null ;;
    *) cp "$D/$1" /tmp/o ;;
  esac
}

# judge W: "@@ found W STATE G" for a replaced target: missing, empty,
# torn (does not open, or not a whole generation), or whole with its G.
judge() {
  if [ ! -e "$D/$1" ]; then say found "$1" missing -; return; fi
  if [ ! -s "$D/$1" ]; then say found "$1" empty -; return; fi
  if ! plain "$1"; then say found "$1" torn -; return; fi
  g=$(head -n 1 /tmp/o | sed -n "s/^$1 \([0-9][0-9]*\) *\$/\1/p")
  if [ -n "$g" ] && content "$1" "$g" | cmp -s - /tmp/o; then
    say found "$1" whole "$g"
  else
    say found "$1" torn -
  fi
}

# judge_keys W: every key file of W present ("@@ key W STATE G"): a new-key
# file is 16 bytes, an age identity one the tool takes back.
judge_keys() {
  for f in "$D/$1".*; do
    [ -e "$f" ] || continue
    g=${f##*.}
    if [ ! -s "$f" ]; then say key "$1" empty "$g"; continue; fi
    case $1 in
      new-key) [ "$(wc -c < "$f")" -eq 16 ] ;;
      age-keygen) vexan -q age-keygen -y "$f" 2>/dev/null | grep -q '^age1' ;;
    esac && say key "$1" whole "$g" || say key "$1" torn "$g"
  done
}

mount_fs() {
  case $fs in
    vfat) mount -t vfat /dev/vda /mnt ;;
    *) mount -t "$fs" /dev/vda /mnt ;;
  esac
}

fsck_fs() {
  case $fs in
    ext4) e2fsck -fn /dev/vda ;;
    xfs) xfs_repair -n /dev/vda ;;
    btrfs) btrfs check --readonly /dev/vda ;;
    vfat) fsck.fat -n /dev/vda ;;
  esac
}

case $mode in
  setup)
    case $fs in
      ext4) mkfs.ext4 -q /dev/vda ;;
      xfs) mkfs.xfs -q /dev/vda ;;
      btrfs) mkfs.btrfs -q /dev/vda ;;
      vfat) mkfs.fat /dev/vda >/dev/null ;;
    esac || { say error mkfs; off; }
    mount_fs || { say error mount; off; }
    mkdir -p $D
    for w in $WRITERS; do
      content "$w" 0 > /tmp/p
      case $w in new-key | age-keygen) ;; *) write "$w" 0 || say error "$w" 0 ;; esac
    done
    sync
    say ready
    off
    ;;
  loop)
    mount_fs || { say error mount; off; }
    # Dirty pages written back within a second rather than thirty: more of
    # what the writers leave is on its way to the disk when the power goes.
    echo 100 > /proc/sys/vm/dirty_expire_centisecs
    echo 50 > /proc/sys/vm/dirty_writeback_centisecs
    # A name that takes no rename (EBUSY): the tool writes that file in
    # place, with no promise of old or new.
    mount --bind $D/in-place $D/in-place || say error bind
    say looping
    g=1
    while :; do
      for w in $WRITERS; do
        content "$w" "$g" > /tmp/p
        if write "$w" "$g"; then say done "$w" "$g"; else say error "$w" "$g"; fi
      done
      g=$((g + 1))
    done
    ;;
  check)
    # The file system repairs what it repairs by itself at mount (journal
    # replay); fsck then says whether anything is left to repair.
    if mount_fs; then umount /mnt; else say fsck unmountable; fi
    if fsck_fs > /tmp/fsck 2>&1; then say fsck clean; else say fsck dirty; sed 's/^/fsck: /' /tmp/fsck | head -n 20; fi
    mount_fs || { say error mount; off; }
    for w in $WRITERS; do
      case $w in new-key | age-keygen) judge_keys "$w" ;; *) judge "$w" ;; esac
    done
    for f in $D/.vexan-*; do [ -e "$f" ] && say temporary "${f##*/}"; done
    say checked
    off
    ;;
  *)
    say error "no power.mode"
    off
    ;;
esac
