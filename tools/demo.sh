#!/bin/sh
# The README's first command (`make demo`, after the linux build): packs the example folder
# into a solid encrypted archive and a plain one, lists and tests both, extracts both under
# build/demo/ and shows that every extracted file equals its original, read-only bit included.
# Exits non-zero on any difference.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
kvx=${KVX:-$root/build/linux/bin/kvx}
examples=$root/examples
demo=$root/build/demo
password=demo

step() { printf '\n==> %s\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@"; }

[ -x "$kvx" ] || { echo "demo: $kvx is missing; run make linux first" >&2; exit 1; }
rm -rf "$demo"
mkdir -p "$demo"

# git stores no read-only bit, so the example's read-only file gets it here, and back after.
chmod a-w "$examples/read-only.txt"
trap 'chmod u+w "$examples/read-only.txt"' EXIT

cd "$root"
step "pack the example folder twice: solid and encrypted, and plain"
run "$kvx" pack "$demo/examples-solid.kvx" examples --solid --encrypt --password "$password" --layout extended
run "$kvx" pack "$demo/examples-plain.kvx" examples

step "list them"
run "$kvx" list "$demo/examples-solid.kvx" --password "$password"
run "$kvx" list "$demo/examples-plain.kvx"

step "test them: every entry decoded, every CRC checked, nothing written"
run "$kvx" test "$demo/examples-solid.kvx" --password "$password"
run "$kvx" test "$demo/examples-plain.kvx"

step "extract them"
run "$kvx" extract "$demo/examples-solid.kvx" --password "$password" -o "$demo/out-solid"
run "$kvx" extract "$demo/examples-plain.kvx" -o "$demo/out-plain"

step "compare the extracted files with the originals"
status=0
for out in "$demo/out-solid" "$demo/out-plain"; do
  if run diff -r "$examples" "$out/examples"; then
    echo "same contents: $out/examples"
  else
    status=1
  fi
  for file in $(cd "$examples" && find . -type f | sort); do
    cmp -s "$examples/$file" "$out/examples/$file" || { echo "differs: $file" >&2; status=1; }
    original=$(stat -c %A "$examples/$file" | cut -c3)
    copy=$(stat -c %A "$out/examples/$file" | cut -c3)
    [ "$original" = "$copy" ] || { echo "write permission differs: $file" >&2; status=1; }
    [ "$(stat -c %Y "$examples/$file")" = "$(stat -c %Y "$out/examples/$file")" ] ||
      { echo "modification time differs: $file" >&2; status=1; }
  done
done
if [ "$status" -eq 0 ]; then
  step "all extracted files equal their originals (contents, times, read-only bit)"
else
  step "DIFFERENCES FOUND" >&2
fi
exit "$status"
