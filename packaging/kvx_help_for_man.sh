#!/bin/sh
# Prints the kvx tool's help as one text for help2man, so the man page's synopsis, commands and
# options all come from the tool itself: the main --help with one usage line per command, every
# command's own --help under "Commands", and the exit status line as a section of its own.
# Usage: KVX=path/to/kvx kvx_help_for_man.sh --help|--version
set -eu
kvx=${KVX:?set KVX to the kvx program}
[ "${1:-}" = --version ] && exec "$kvx" --version

main=$("$kvx" --help)
commands=$(printf '%s\n' "$main" | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || { echo "kvx_help_for_man: no commands in kvx --help" >&2; exit 1; }

usages=""
for command in $commands; do
  usages="$usages$("$kvx" "$command" --help | sed -n 's/^Usage: /  or:  /p')
"
done
printf '%s\n' "$main" | awk -v usages="$usages" '
  /^Exit status: / { next }
  { print }
  /^Usage: / { printf "%s", usages }'

echo
echo "*Commands*"
for command in $commands; do
  # The usage line becomes the command'"'"'s heading, its summary the first paragraph below it.
  # The help option and the note on the main options, the same for every command, are left out.
  "$kvx" "$command" --help | awk '
    NR == 1 { summary = $0; next }
    sub(/^Usage: /, "") { print $0 ":"; print "  " summary; print ""; next }
    /^(Positionals|Options):$/ || /^  -h,--help / { next }
    /^Before or after the command:/ { common = 1 }
    common { if (/\.$/) common = 0; next }
    { print }'
  echo
done

echo "*Exit status*"
printf '%s\n' "$main" | sed -n 's/^Exit status: \(.*\)\.$/\1/p' | tr ',' '\n' |
  sed 's/^ *\([0-9][0-9]*\) /  \1   /'
