#!/usr/bin/env bash
# The library's patches keep no state between evaluations: its sources hold no
# static variable (static constexpr tables and static member functions aside),
# no thread_local and no mutable member.
# Argument: the bundle's source folder.
set -euo pipefail
folder=$1
cd "$folder"
# Code only: comments and string literals removed.
code() { sed -E 's|//.*$||; s|"([^"\\]\|\\.)*"|""|g' "$1"; }
bad=0
for file in *.h *.cpp; do
    while IFS= read -r line; do
        echo "$file: $line" >&2
        bad=1
    done < <(code "$file" | grep -nE '\b(mutable|thread_local)\b|\bstatic\b' |
        grep -vE '\bstatic (constexpr|consteval)\b' | grep -vE '\bstatic [^=;(]*\(' || true)
done
[[ $bad == 0 ]] || { echo "FAIL: state kept between evaluations (above)" >&2; exit 1; }
echo "ok: no static, thread_local or mutable variables in $(ls *.h *.cpp | wc -l) files"
