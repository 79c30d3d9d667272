#!/bin/sh
# The Windows tool (under its emulator) and the Linux tool pack the same inputs with the same
# options into byte-identical archives, and the Linux tool tests and extracts what the Windows
# tool made. Every layout, solid and not, stored, encrypted with either key, behind a
# self-extractor stub, and on a different number of threads.
# Usage: pack_parity.sh LINUX_KVX EMULATOR WINDOWS_KVX
set -eu
linux_kvx=$1 emulator=$2 windows_kvx=$3
[ -x "$linux_kvx" ] || { echo "pack_parity: no Linux tool at $linux_kvx (make linux)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

# Inputs: compressible text over more than one block, incompressible bytes, an empty file and
# folder, a read-only file, a name with spaces, a Japanese name (outside wine's code page, so
# the Windows tool reaches it through its UTF-16 name), and times with fractions of a second.
mkdir -p in/docs/deep in/empty-folder
i=0
while [ $i -lt 3000 ]; do
  echo "line $i: the quick brown fox jumps over the lazy dog $((i * i % 977))"
  i=$((i + 1))
done >in/docs/text.txt
cat in/docs/text.txt in/docs/text.txt in/docs/text.txt in/docs/text.txt >in/docs/deep/more.txt
head -c 150000 /dev/urandom >in/noise.bin
: >in/docs/empty
echo "read only" >"in/docs/read only.txt"
echo "nihongo" >"in/docs/日本語.txt"
chmod a-w "in/docs/read only.txt"
head -c 3000 /dev/urandom >stub.exe
touch -d '2021-03-04 05:06:07.123456700' in/docs/text.txt in/docs/deep
touch -d '1999-12-31 23:59:59.999999900' in/noise.bin

status=0
check() {
  linux_options=$1 windows_options=$2 test_options=$3
  rm -f linux.kvx windows.kvx
  # shellcheck disable=SC2086
  "$linux_kvx" -q pack $linux_options linux.kvx in
  # shellcheck disable=SC2086
  "$emulator" "$windows_kvx" -q pack $windows_options windows.kvx in || {
    echo "pack_parity: the Windows tool failed: pack $windows_options" >&2; status=1; return
  }
  if ! cmp -s linux.kvx windows.kvx; then
    echo "pack_parity: archives differ for pack $linux_options / $windows_options" >&2
    status=1
  fi
  # shellcheck disable=SC2086
  "$linux_kvx" -q test $test_options windows.kvx ||
    { echo "pack_parity: the Linux tool rejects the Windows archive of pack $windows_options" >&2; status=1; }
}

check "" "" ""
check "--solid" "--solid" ""
check "--layout located" "--layout located" ""
check "--layout extended" "--layout extended" ""
check "--layout extended --solid --encrypt" "--layout extended --solid --encrypt" ""
check "--password pw1 --layout located" "--password pw1 --layout located" "--password pw1"
check "--store" "--store" ""
check "--sfx stub.exe --solid" "--sfx stub.exe --solid" ""
check "--threads 1" "--threads 3" ""
check "--charset CP932 --layout extended" "--charset CP932 --layout extended" ""

rm -rf out
"$linux_kvx" -q extract windows.kvx -o out && diff -r in out/in >&2 ||
  { echo "pack_parity: the Windows archive does not extract to its inputs" >&2; status=1; }
chmod -R u+w in out 2>/dev/null || true
[ $status -eq 0 ] && echo "pack_parity: 10 option sets, archives identical"
exit $status
