#!/usr/bin/env bash
# The installed manual pages quor(1), quor-render(1)... and bash completion, as
# a user meets them: the pages render, quor(1) names every subcommand of the
# installed quor and each has a page describing its options; the
# completion script, sourced into bash, completes subcommands, options and
# patch names.
# Arguments: BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
# The installed quor finds its own bundles.
unset QUOR_PLUGIN_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null
quor=$prefix/bin/quor
# The subcommands, as the command's own help lists them.
commands=$("$quor" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }')
[[ $(wc -w <<<"$commands") -ge 6 ]] || fail "quor --help lists too few subcommands: $commands"

page=$prefix/share/man/man1/quor.1
[[ -f $page ]] || fail "no manual page at share/man/man1/quor.1"
text=$(MANWIDTH=100 man -l "$page" 2>"$work/man.err") || { cat "$work/man.err"; fail "man -l cannot render quor.1"; }
[[ ! -s $work/man.err ]] || { cat "$work/man.err"; fail "man -l warns about quor.1"; }
version=$("$quor" --version | head -n 1)
grep -q "^${version}  " <<<"$text" || fail "the page's footer does not name \"$version\""
for c in $commands; do
    grep -qE "^ +$c( |$)" <<<"$text" || fail "the manual page does not describe the subcommand $c"
done
grep -q "QUOR_PLUGIN_PATH" <<<"$text" || fail "the manual page does not describe QUOR_PLUGIN_PATH"
# A page of its own for each subcommand, describing every option its help names.
for c in $commands; do
    sub=$prefix/share/man/man1/quor-$c.1
    [[ -f $sub ]] || fail "no manual page at share/man/man1/quor-$c.1"
    subtext=$(MANWIDTH=100 man -l "$sub" 2>"$work/man.err") || { cat "$work/man.err"; fail "man -l cannot render quor-$c.1"; }
    [[ ! -s $work/man.err ]] || { cat "$work/man.err"; fail "man -l warns about quor-$c.1"; }
    grep -qE "^ +quor-$c - " <<<"$subtext" || fail "quor-$c(1) has no NAME line"
    for option in $("$quor" "$c" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
        grep -qF -- "$option" <<<"$subtext" || fail "quor-$c(1) does not describe $option"
    done
    grep -qF "quor-$c(1)" <<<"$text" || fail "quor(1) does not name quor-$c(1)"
done

script=$prefix/share/bash-completion/completions/quor
[[ -f $script ]] || fail "no completion at share/bash-completion/completions/quor"
# offers LINE: what TAB offers at the end of LINE, sorted, one per line.
cat >"$work/complete.bash" <<'BASH'
[[ -f /usr/share/bash-completion/bash_completion ]] && source /usr/share/bash-completion/bash_completion
source "$SCRIPT"
complete -p quor >/dev/null || { echo "complete -p quor: not registered"; exit 1; }
read -ra COMP_WORDS <<<"$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_WORDS[0]=$QUOR
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$QUOR${LINE#quor}
COMP_POINT=${#COMP_LINE}
_quor quor "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort
BASH
offers() { SCRIPT=$script QUOR=$quor LINE=$1 bash "$work/complete.bash"; }

got=$(offers "quor ")
[[ $got == "$(tr ' ' '\n' <<<"$commands" | sort)" ]] || fail "quor <TAB> offers: $got; quor --help lists: $commands"
[[ $(offers "quor va") == validate ]] || fail "quor va<TAB> offers: $(offers "quor va")"
[[ $(offers "quor --vers") == --version ]] || fail "quor --vers<TAB> offers: $(offers "quor --vers")"
[[ $(offers "quor eval --for") == --format ]] || fail "quor eval --for<TAB> offers: $(offers "quor eval --for")"
[[ $(offers "quor eval --format j") == json ]] || fail "quor eval --format j<TAB> offers: $(offers "quor eval --format j")"
[[ $(offers "quor info _Quor_Per") == _Quor_PerlinNoise ]] ||
    fail "quor info _Quor_Per<TAB> does not offer _Quor_PerlinNoise"
echo "ok: manual page and completion"
