#!/bin/sh
# Prints the plugin's export names as plugin/kvx.def lists them, sorted, one a line: what every
# built plugin module must export, nothing more.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sed -n 's/^[[:space:]]\{1,\}\([A-Za-z][A-Za-z0-9_]*\)[[:space:]]*$/\1/p' "$root/plugin/kvx.def" | sort
