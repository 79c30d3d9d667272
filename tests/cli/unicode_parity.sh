#!/bin/sh
# The Windows tool (under its emulator) handles names as the Linux tool does, whatever wine's
# ANSI code page: 1252 (C.UTF-8) and 932 (ja_JP.UTF-8). The Linux tool packs names stored in
# Shift_JIS (Japanese, one with 0x5C as its second byte) and in UTF-8 (an emoji, a combining
# accent, neither in code page 932 nor 1252). The archive's own name and the destination hold
# such characters too, the destination more than 260 characters deep. The Windows tool's
# listing, JSON and plain, equals the Linux tool's and shows on a console; list, test,
# extract, extract --salvage and pack reach every name; what it extracts equals what the Linux
# tool extracts, name for name and byte for byte; what it packs from that tree is the Linux
# tool's archive byte for byte.
# Usage: unicode_parity.sh LINUX_KVX EMULATOR WINDOWS_KVX
set -eu
linux_kvx=$1 emulator=$2 windows_kvx=$3
[ -x "$linux_kvx" ] || { echo "unicode_parity: no Linux tool at $linux_kvx (make linux)" >&2; exit 1; }
locale -a | grep -qix 'ja_JP.utf8' || { echo "unicode_parity: no ja_JP.UTF-8 locale (make deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

mkdir -p "in/日本語/ｶﾅ" "in/😀 絵文字"
echo "shift_jis" >"in/日本語/表.txt"
echo "half-width" >"in/日本語/ｶﾅ/Ωmega.txt"
echo "emoji" >"in/😀 絵文字/🎌 flag.txt"
printf 'combining\n' >"in/cafe$(printf '\314\201') 한국어.txt"
head -c 70000 /dev/urandom >"in/😀 絵文字/noise.bin"
archive="名前😀é.kvx"
"$linux_kvx" -q pack --solid "$archive" in
"$linux_kvx" list --json "$archive" >linux.json
"$linux_kvx" list "$archive" >linux.list
"$linux_kvx" -q extract "$archive" -o linux-out
# The archive holds both kinds of stored name: 表 in Shift_JIS (its 0x5C trail byte) and the
# emoji in UTF-8.
grep -q '"name_hex": "696e5c93fa967b8cea5c955c2e747874"' linux.json
grep -q '"name_hex": "696e5cf09f9880' linux.json
(cd linux-out && "$linux_kvx" -q pack --solid ../linux-packed.kvx in)

# Each folder name 24 characters, 8 of them outside both code pages.
deep=dest
while [ "$(printf %s "$deep" | wc -m)" -le 300 ]; do deep="$deep/目的地😀é🎌${#deep}_0123456789abcde"; done

status=0
fail() { echo "unicode_parity ($locale): $*" >&2; status=1; }
windows() { LC_ALL=$locale "$emulator" "$windows_kvx" "$@"; }

for locale in C.UTF-8 ja_JP.UTF-8; do
  rm -rf dest "windows 😀.kvx"
  windows list --json "$archive" >windows.json || fail "list --json failed"
  cmp -s linux.json windows.json || fail "list --json differs from the Linux tool's"
  windows list "$archive" >windows.list || fail "list failed"
  cmp -s linux.list windows.list || fail "list differs from the Linux tool's"
  windows -q test "$archive" || fail "test failed"
  # On a console (wine's, on the terminal script makes) the names show as themselves. Wine's
  # console now and then starts without showing anything: a second try tells that apart.
  shown=false
  for try in 1 2; do
    script -qec "LC_ALL=$locale '$emulator' '$windows_kvx' list '$archive'" /dev/null >console.out &&
      sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' console.out | grep -q 'in/日本語/表\.txt' && shown=true && break
  done
  $shown || fail "list on a console shows no Japanese name: $(cat -v console.out | head -c 600)"
  windows -q extract "$archive" -o "$deep/plain" || fail "extract failed"
  diff -r linux-out "$deep/plain" >/dev/null || fail "extract gave another tree than the Linux tool's"
  windows -q extract --salvage "$archive" -o "$deep/salvaged" || fail "extract --salvage failed"
  diff -r linux-out "$deep/salvaged" >/dev/null || fail "extract --salvage gave another tree"
  (cd linux-out && windows -q pack --solid "../windows 😀.kvx" in) || fail "pack failed"
  cmp -s linux-packed.kvx "windows 😀.kvx" || fail "pack made another archive than the Linux tool"
done
exit $status
