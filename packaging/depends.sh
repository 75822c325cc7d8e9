#!/usr/bin/env bash
# Prints the Debian dependencies of the program and of the modules it embeds (GUI, printing),
# which dpkg-shlibdeps cannot see inside it, merged.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/debian"
printf 'Source: taviro\n\nPackage: taviro\nArchitecture: any\n' >"$work/debian/control"
files=()
for file in "$@"; do files+=("$(readlink -f "$file")"); done
(cd "$work" && dpkg-shlibdeps -O --ignore-missing-info "${files[@]}" 2>/dev/null) |
    sed -n 's/^shlibs:Depends=//p'
