#!/bin/sh
# Checks what the Debian package gives the desktop, from the package unpacked into ROOT (nothing
# is installed on the machine): the file type resolves for KVX archives by name and by content
# and for nothing else; the desktop entry is valid, its command mounts an archive and hands the
# mounted folder to the opener, and opening again reuses the mount; "Extract here" extracts
# beside the archive, asks a password archive's password in a dialog and hands it over outside
# every command line, and reports a failure; the bash, zsh and fish completions offer the
# commands, options, option values and archive names. The opener, notifications, dialogs and
# the tool itself are stand-ins (or wrapped) that record their calls.
# Usage: tools/check-desktop.sh ROOT INPUT_FOLDER
set -u
root=$(cd "$1" && pwd)
input=$(cd "$2" && pwd)
status=0
fail() { echo "check-desktop: $*" >&2; status=1; }
work=$(mktemp -d)
kvx=$root/usr/bin/kvx
# A check that failed half-way may leave a mount behind.
cleanup() {
  for folder in "$work"/runtime/kvx/*; do
    mountpoint -q "$folder" 2>/dev/null && "$kvx" unmount "$folder"
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
share=$root/usr/share

# --- the file type --------------------------------------------------------------------------
update-mime-database "$share/mime" >/dev/null 2>&1 || fail "update-mime-database failed on $share/mime"
mkdir "$work/types"
"$kvx" -q pack "$work/types/plain.kvx" "$input"
cp "$work/types/plain.kvx" "$work/types/renamed.dat"
"$kvx" -q pack --solid "$work/types/solid-no-name" "$input"
"$kvx" -q pack --layout located "$work/types/located-no-name" "$input"
"$kvx" -q pack --layout extended "$work/types/extended-no-name" "$input"
printf 'MZ a self-extractor stub' >"$work/stub"
"$kvx" -q pack --sfx "$work/stub" "$work/types/setup.exe" "$input"
echo "KVX is a word in this text" >"$work/types/notes.txt"
printf 'KV' >"$work/types/short.dat"
printf '\0\0\0\0KVX0' >"$work/types/late-magic.dat"
file_type() {
  XDG_DATA_DIRS="$share:/usr/share" XDG_DATA_HOME="$work/no-user-data" xdg-mime query filetype "$1"
}
for name in plain.kvx renamed.dat solid-no-name located-no-name extended-no-name; do
  type=$(file_type "$work/types/$name")
  [ "$type" = application/x-kvx ] || fail "$name is $type, not application/x-kvx"
done
for name in setup.exe notes.txt short.dat late-magic.dat; do
  type=$(file_type "$work/types/$name")
  [ "$type" != application/x-kvx ] || fail "$name is taken for a KVX archive"
done
comment=$(XDG_DATA_DIRS="$share" mimetype --brief --describe "$work/types/plain.kvx" 2>/dev/null)
[ "$comment" = "KVX archive" ] || fail "the type's name is '$comment', not 'KVX archive'"
icon=$(sed -n 's/.*<icon name="\([^"]*\)".*/\1/p' "$share/mime/packages/kvx.xml")
[ -f "$share/icons/hicolor/scalable/mimetypes/$icon.svg" ] || fail "the type's icon $icon is not in the package"

# --- the desktop entry ----------------------------------------------------------------------
entry=$share/applications/kvx.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects kvx.desktop"
grep -qx 'MimeType=application/x-kvx;' "$entry" || fail "kvx.desktop is not for application/x-kvx"
# Stand-ins that record how they were called, first on the PATH.
mkdir "$work/bin"
for tool in xdg-open notify-send zenity; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
# The password dialog answers.
echo 'case "$*" in *--password*) echo "pw 1" ;; esac' >>"$work/bin/zenity"
# The tool too records its command lines, then runs.
printf '#!/bin/sh\necho "kvx $*" >>"%s/calls"\nexec "%s" "$@"\n' "$work" "$kvx" >"$work/bin/kvx"
chmod +x "$work/bin/kvx"
# Runs the Exec line of a group of the entry on ARCHIVE, the package's /usr standing for /usr;
# DISPLAY empty (no dialogs) unless given.
run_entry() {
  group=$1 archive=$2 display=${3:-}
  exec_line=$(awk -v group="[$group]" '/^\[/ { in_group = ($0 == group) }
    in_group && /^Exec=/ { sub(/^Exec=/, ""); print; exit }' "$entry")
  command=$(echo "$exec_line" | sed "s|^/usr/|$root/usr/|; s| %f\$||")
  env -u WAYLAND_DISPLAY DISPLAY="$display" PATH="$work/bin:$root/usr/bin:$PATH" \
    XDG_RUNTIME_DIR="$work/runtime" $command "$archive"
}

mkdir -p "$work/runtime" "$work/desk/sub"
cp "$work/types/plain.kvx" "$work/desk/sub/my archive.kvx"

# Opening mounts the archive below the runtime directory and hands that folder to the opener;
# a second opening finds the mount and hands over the same folder; kvx unmount ends it.
# With a password, the dialog (a stand-in answering "pw 1") is asked for it.
"$kvx" -q pack --password "pw 1" "$work/desk/locked.kvx" "$input"
opened_folder() { sed -n 's/^xdg-open //p' "$work/calls" | tail -n 1; }
if [ ! -e /dev/fuse ]; then
  echo "check-desktop: /dev/fuse is missing here, so opening (a FUSE mount) is not checked" >&2
else
  for case in "plain:$work/desk/sub/my archive.kvx" "dialog:$work/desk/locked.kvx"; do
    archive=${case#*:}
    : >"$work/calls"
    shown=""
    [ "${case%%:*}" = dialog ] && shown=:99
    if ! run_entry "Desktop Entry" "$archive" "$shown" >"$work/out" 2>&1; then
      fail "opening $archive failed: $(cat "$work/out")"
      continue
    fi
    folder=$(opened_folder)
    case $folder in
      "$work/runtime/kvx/"*) ;;
      *) fail "the opener got '$folder', not a folder below the runtime directory"; continue ;;
    esac
    mountpoint -q "$folder" || fail "$folder is not a mount point"
    diff -r "$input" "$folder/$(basename "$input")" >&2 || fail "the mounted $archive differs from its files"
    run_entry "Desktop Entry" "$archive" "$shown" >"$work/out" 2>&1 || fail "opening again failed: $(cat "$work/out")"
    [ "$(opened_folder)" = "$folder" ] || fail "opening again gave $(opened_folder), not $folder"
    # mountinfo writes a space in a path as \040.
    mounts=$(F=$(echo "$folder" | sed 's/ /\\040/g') awk '$5 == ENVIRON["F"]' /proc/self/mountinfo | wc -l)
    [ "$mounts" -eq 1 ] || fail "opening twice left $mounts mounts on $folder"
    if [ -n "$shown" ]; then
      [ "$(grep -c '^zenity --password' "$work/calls")" -eq 1 ] ||
        fail "the password dialog was not asked exactly once: $(cat "$work/calls")"
    fi
    "$kvx" unmount "$folder" || fail "kvx unmount $folder failed"
    ! mountpoint -q "$folder" 2>/dev/null || fail "$folder is still mounted after kvx unmount"
  done
fi
: >"$work/calls"
if run_entry "Desktop Action extract-here" "$work/desk/sub/my archive.kvx" >"$work/out" 2>&1; then
  diff -r "$input" "$work/desk/sub/$(basename "$input")" >&2 || fail "Extract here extracted other files"
  grep -q "^notify-send .*my archive.kvx extracted" "$work/calls" ||
    fail "Extract here sent no notification: $(cat "$work/calls")"
else
  fail "Extract here failed: $(cat "$work/out")"
fi
# The files are there now: the tool refuses to replace them, and the user is told why.
: >"$work/calls"
if run_entry "Desktop Action extract-here" "$work/desk/sub/my archive.kvx" >"$work/out" 2>&1; then
  fail "Extract here over existing files reports success"
fi
grep -q "Extracting my archive.kvx failed: .*exist" "$work/out" ||
  fail "Extract here's failure message is unclear: $(cat "$work/out")"
grep -q "^notify-send -i dialog-error" "$work/calls" || fail "Extract here's failure was not notified"
# "Extract here" on a password archive with a dialog: the dialog (answering "pw 1") is asked
# once, the files are extracted under a progress window, and the password stood in no
# command line of the tool or of the dialogs.
mkdir "$work/desk/locked"
cp "$work/desk/locked.kvx" "$work/desk/locked/"
: >"$work/calls"
if run_entry "Desktop Action extract-here" "$work/desk/locked/locked.kvx" :99 >"$work/out" 2>&1; then
  diff -r "$input" "$work/desk/locked/$(basename "$input")" >&2 ||
    fail "Extract here of a password archive extracted other files"
  [ "$(grep -c '^zenity --password' "$work/calls")" -eq 1 ] ||
    fail "Extract here did not ask the password dialog exactly once: $(cat "$work/calls")"
  grep -q '^zenity --progress' "$work/calls" || fail "Extract here showed no progress window"
  grep -q '^kvx extract .*--password-env' "$work/calls" ||
    fail "Extract here did not hand the password over: $(cat "$work/calls")"
else
  fail "Extract here of a password archive failed: $(cat "$work/out")"
fi
! grep -q 'pw 1' "$work/calls" || fail "the password stood in a command line: $(grep 'pw 1' "$work/calls")"

# --- bash completion ------------------------------------------------------------------------
completion=$share/bash-completion/completions/kvx
export KVX_TEST_VARIABLE=1  # what --password-env completes
mkdir "$work/complete"
cp "$work/types/plain.kvx" "$work/complete/a.kvx"
: >"$work/complete/notes.txt"
mkdir "$work/complete/folder"
offers() {
  (cd "$work/complete" && PATH="$root/usr/bin:$PATH" bash -c '
    . "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kvx
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' complete "$completion" "$@")
}
commands=$("$kvx" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' | sort | tr '\n' ' ')
[ -n "$commands" ] || fail "no commands in kvx --help"
for command in list test extract; do
  [ "$(offers kvx "$command" '')" = "a.kvx folder " ] ||
    fail "completion of kvx $command offers '$(offers kvx "$command" '')', not the archive and the folder"
done
[ "$(offers kvx pack out.kvx '')" = "a.kvx folder notes.txt " ] ||
  fail "completion of pack inputs: '$(offers kvx pack out.kvx '')'"

# --- zsh and fish completion ----------------------------------------------------------------
# The same questions to the other shells. zsh's completion functions run with stand-ins for the
# completion system's own (which need an interactive shell): they print the candidates that
# match the word being completed, and a file completion as "[files ARGUMENTS]".
zsh_offers() {
  (cd "$work/complete" && PATH="$root/usr/bin:$PATH" zsh -f -c '
    completion=$1; shift
    words=("$@"); CURRENT=$#
    matching() { print -l -- ${(M)@:#${words[CURRENT]}*} }
    compadd() { [[ $1 == -a ]] && matching ${(P)2} }
    _describe() { local -a choices=(${(P)${@[-1]}}); matching ${choices%%:*} }
    _files() { print -- "[files $*]" }
    _parameters() { matching ${(k)parameters} }
    _message() { : }
    source "$completion"' zsh "$share/zsh/vendor-completions/_kvx" "$@" | sort | tr '\n' ' ')
}
fish_offers() {
  (cd "$work/complete" && PATH="$root/usr/bin:$PATH" fish --no-config -c '
    source $argv[1]; complete -C"$argv[2]"' "$share/fish/vendor_completions.d/kvx.fish" "$*" |
    cut -f 1 | sort | tr '\n' ' ')
}
zsh_archives="[files -g *.(#i)(kvx|exe)(-.)] "
bash_offers() { offers "$@"; }
# What all three shells offer alike.
for shell in bash zsh fish; do
  [ "$(${shell}_offers kvx '')" = "$commands" ] ||
    fail "$shell offers '$(${shell}_offers kvx '')', not the commands '$commands'"
  [ "$(${shell}_offers kvx --charset CP932 e)" = "extract " ] ||
    fail "$shell completion after --charset: '$(${shell}_offers kvx --charset CP932 e)'"
  [ "$(${shell}_offers kvx extract --o)" = "--output --overwrite " ] ||
    fail "$shell completion of extract --o: '$(${shell}_offers kvx extract --o)'"
  for command in list test extract mount pack; do
    [ "$(${shell}_offers kvx "$command" --password-)" = "--password-env --password-fd --password-file " ] ||
      fail "$shell completion of $command --password-: '$(${shell}_offers kvx "$command" --password-)'"
  done
  [ "$(${shell}_offers kvx pack --layout '')" = "classic extended located " ] ||
    fail "$shell completion of --layout: '$(${shell}_offers kvx pack --layout '')'"
  [ "$(${shell}_offers kvx extract --password-env KVX_TEST_)" = "KVX_TEST_VARIABLE " ] ||
    fail "$shell completion of --password-env: '$(${shell}_offers kvx extract --password-env KVX_TEST_)'"
done
for command in list test extract; do
  [ "$(zsh_offers kvx "$command" '')" = "$zsh_archives" ] ||
    fail "zsh completion of kvx $command offers '$(zsh_offers kvx "$command" '')', not the archives"
  [ "$(zsh_offers kvx "$command" a.kvx '')" = "[files ] " ] ||
    fail "zsh completion of kvx $command's names offers '$(zsh_offers kvx "$command" a.kvx '')'"
  [ "$(fish_offers kvx "$command" '')" = "a.kvx folder/ " ] ||
    fail "fish completion of kvx $command offers '$(fish_offers kvx "$command" '')', not the archive and the folder"
done
[ "$(fish_offers kvx pack out.kvx '')" = "a.kvx folder/ notes.txt " ] ||
  fail "fish completion of pack inputs: '$(fish_offers kvx pack out.kvx '')'"
[ "$(zsh_offers kvx extract -o '')" = "[files -/] " ] || fail "zsh completion of -o: '$(zsh_offers kvx extract -o '')'"

[ $status -eq 0 ] && echo "check-desktop: file type, desktop entry and completion work"
exit $status
