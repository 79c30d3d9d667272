#!/bin/sh
# Checks the Debian package made by tools/package.sh without installing it: its files with their
# modes and owner, the dependencies dpkg-shlibdeps computed, the changelog's version, the man
# page (renders cleanly, names every command and option of the packaged tool), the plugin's
# exports, the packaged tool itself run from a temporary folder (--version, then a pack, test
# and extract round trip of the example folder), and the desktop files (tools/check-desktop.sh).
# Lintian must report no error or warning.
# Usage: tools/check-deb.sh DEB
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$1
status=0
fail() { echo "check-deb: $*" >&2; status=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -c "$deb" | awk '{ print $6, $1, $2 }' | sort >"$work/files"
sort >"$work/expected" <<'EOF'
./usr/ drwxr-xr-x root/root
./usr/bin/ drwxr-xr-x root/root
./usr/bin/kvx -rwxr-xr-x root/root
./usr/lib/ drwxr-xr-x root/root
./usr/lib/kvx/ drwxr-xr-x root/root
./usr/lib/kvx/kvx-desktop -rwxr-xr-x root/root
./usr/lib/kvx/kvx.wcx -rw-r--r-- root/root
./usr/share/ drwxr-xr-x root/root
./usr/share/applications/ drwxr-xr-x root/root
./usr/share/applications/kvx.desktop -rw-r--r-- root/root
./usr/share/bash-completion/ drwxr-xr-x root/root
./usr/share/bash-completion/completions/ drwxr-xr-x root/root
./usr/share/bash-completion/completions/kvx -rw-r--r-- root/root
./usr/share/icons/ drwxr-xr-x root/root
./usr/share/icons/hicolor/ drwxr-xr-x root/root
./usr/share/icons/hicolor/scalable/ drwxr-xr-x root/root
./usr/share/icons/hicolor/scalable/mimetypes/ drwxr-xr-x root/root
./usr/share/icons/hicolor/scalable/mimetypes/application-x-kvx.svg -rw-r--r-- root/root
./usr/share/mime/ drwxr-xr-x root/root
./usr/share/mime/packages/ drwxr-xr-x root/root
./usr/share/mime/packages/kvx.xml -rw-r--r-- root/root
./usr/share/fish/ drwxr-xr-x root/root
./usr/share/fish/vendor_completions.d/ drwxr-xr-x root/root
./usr/share/fish/vendor_completions.d/kvx.fish -rw-r--r-- root/root
./usr/share/zsh/ drwxr-xr-x root/root
./usr/share/zsh/vendor-completions/ drwxr-xr-x root/root
./usr/share/zsh/vendor-completions/_kvx -rw-r--r-- root/root
./usr/share/doc/ drwxr-xr-x root/root
./usr/share/doc/kvx/ drwxr-xr-x root/root
./usr/share/doc/kvx/README -rw-r--r-- root/root
./usr/share/doc/kvx/changelog.gz -rw-r--r-- root/root
./usr/share/doc/kvx/copyright -rw-r--r-- root/root
./usr/share/lintian/ drwxr-xr-x root/root
./usr/share/lintian/overrides/ drwxr-xr-x root/root
./usr/share/lintian/overrides/kvx -rw-r--r-- root/root
./usr/share/man/ drwxr-xr-x root/root
./usr/share/man/man1/ drwxr-xr-x root/root
./usr/share/man/man1/kvx.1.gz -rw-r--r-- root/root
EOF
diff "$work/expected" "$work/files" >&2 || fail "the file list differs from the expected one (above)"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libdivsufsort3; do
  echo "$depends" | grep -q "\<$library (>= " || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
kvx=$work/root/usr/bin/kvx
plugin=$work/root/usr/lib/kvx/kvx.wcx
man_page=$work/root/usr/share/man/man1/kvx.1.gz

[ "$("$kvx" --version)" = "kvx $version" ] || fail "kvx --version does not print kvx $version"
"$root/tools/check-desktop.sh" "$work/root" "$root/examples" || fail "the desktop files do not work"
for file in "$kvx" "$plugin"; do
  file "$file" | grep -q ', stripped' || fail "$file is not stripped"
done
gzip -dc "$work/root/usr/share/doc/kvx/changelog.gz" | head -n 1 | grep -q "^kvx ($version) " ||
  fail "the changelog's first entry is not version $version"

# The plugin exports exactly the names of plugin/kvx.def and plugin/linux_exports.txt.
exports=$(nm -D --defined-only "$plugin" | awk '{ print $3 }' | sort)
def_names=$("$root/tools/plugin-exports.sh" linux)
[ "$exports" = "$def_names" ] || fail "the plugin exports $(echo $exports), not $(echo $def_names)"

# The man page renders without warnings and names every command and every option of the tool.
man_text=$(MANWIDTH=80 man --warnings -l "$man_page" 2>"$work/man-warnings")
[ -s "$work/man-warnings" ] && fail "man reports: $(cat "$work/man-warnings")"
for section in SYNOPSIS COMMANDS "NAMES AND CHARSETS" PASSWORDS "EXIT STATUS" EXAMPLES; do
  echo "$man_text" | grep -q "^$section\$" || fail "the man page has no $section section"
done
commands=$("$kvx" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in kvx --help"
for command in $commands; do
  echo "$man_text" | grep -q "^ *kvx $command " || fail "the man page lacks the command $command"
  for option in $("$kvx" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    echo "$man_text" | grep -q -- "$option" || fail "the man page lacks $command $option"
  done
done

# The packaged tool packs, tests and extracts the example folder unchanged.
if "$kvx" -q pack "$work/examples.kvx" "$root/examples" && "$kvx" -q test "$work/examples.kvx" &&
   "$kvx" -q extract "$work/examples.kvx" -o "$work/out"; then
  diff -r "$root/examples" "$work/out/examples" >&2 || fail "extracted files differ from examples/"
else
  fail "the packaged kvx failed to pack, test or extract the example folder"
fi

lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
[ $status -eq 0 ] && echo "check-deb: $deb is complete"
exit $status
