#!/bin/sh
# Prints the plugin's export names, sorted, one a line: what every built plugin module must
# export, nothing more. The Windows modules export the names of plugin/kvx.def; with the
# argument "linux", the names of plugin/linux_exports.txt are added, as the Linux module has them.
# Usage: tools/plugin-exports.sh [linux]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
lists=$root/plugin/kvx.def
[ "${1:-}" = linux ] && lists="$lists $root/plugin/linux_exports.txt"
# shellcheck disable=SC2086
sed -n 's/^[[:space:]]\{1,\}\([A-Za-z][A-Za-z0-9_]*\)[[:space:]]*$/\1/p' $lists | sort
