#!/usr/bin/env bash
# The manual page of quelmira-render against the tool's own --help, so the two cannot drift apart:
#  - every option --help mentions has an entry in OPTIONS, and every entry is an option of --help;
#  - each option's range, default, unit and name from --help appear in its entry;
#  - both usage lines of --help appear in SYNOPSIS;
#  - the exit statuses --help names are those EXIT STATUS describes;
#  - man formats the page without a warning (as lintian runs it).
#   man-page-test.sh QUELMIRA_RENDER PAGE
set -euo pipefail
export LC_ALL=C

tool="$1"
page="$2"
failures=0

fail() { echo "man page: $*" >&2; failures=$((failures + 1)); }

help_text=$("$tool" --help)

warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
[ -z "$warnings" ] || fail "man reports: $warnings"

# Plain ASCII, wide enough that no line wraps or hyphenates.
text=$(LC_ALL=C MANWIDTH=2000 man --nh --nj -E ascii -l "$page" 2>/dev/null | col -bx)

section()
{
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$text"
}

# One line per OPTIONS entry: the option, a tab, its whole entry on one line.
entries=$(section OPTIONS | awk '
    function flush() { if (name != "") { gsub(/[ \t]+/, " ", body); print name "\t" body } }
    /^       --[a-z]/ { flush(); name = $1; body = $0; next }
    name != ""        { body = body " " $0 }
    END               { flush() }')

entry_of() { awk -F '\t' -v name="$1" '$1 == name { print $2 }' <<<"$entries"; }

help_options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help_text" | sort -u)
page_options=$(cut -f 1 <<<"$entries" | sort -u)

[ -n "$page_options" ] || fail "no option entries found in OPTIONS"

for option in $(comm -23 <(echo "$help_options") <(echo "$page_options")); do
    fail "$option is in --help but has no entry in OPTIONS"
done

for option in $(comm -13 <(echo "$help_options") <(echo "$page_options")); do
    fail "$option has an entry in OPTIONS but is not in --help"
done

# "  --wet       Wet               0 to 1          default 0.5"
option_lines=$(grep -E -- '^  --[a-z-]+ +.* to .*default' <<<"$help_text" || true)
[ "$(wc -l <<<"$option_lines")" -ge 8 ] || fail "expected the eight options with ranges in --help, found: $option_lines"

while IFS= read -r line; do
    [[ "$line" =~ ^\ \ (--[a-z-]+)\ +(.*[^ ])\ +(-?[0-9.]+)\ to\ (-?[0-9.]+)\ +default:?\ (.*)$ ]] \
        || { fail "cannot read the --help line: $line"; continue; }

    option="${BASH_REMATCH[1]}"
    label="${BASH_REMATCH[2]}"
    range="${BASH_REMATCH[3]} to ${BASH_REMATCH[4]}"
    # The core count in "one per core (2)" is the building machine's, not the manual's.
    default=$(sed -E 's/ \([0-9]+\)$//' <<<"${BASH_REMATCH[5]}")
    entry=$(entry_of "$option")

    [ -n "$entry" ] || continue  # already reported above

    grep -qF -- "$range" <<<"$entry" || fail "$option: range '$range' of --help is not in its entry: $entry"
    # Followed by anything but more digits, so "default 0" does not pass for "default 0.5".
    grep -qE -- "default:? $(sed 's/[.]/[.]/g' <<<"$default")([^0-9.]|[.]([^0-9]|$)|$)" <<<"$entry" \
        || fail "$option: 'default $default' of --help is not in its entry: $entry"

    name="${label%% (*}"
    grep -qiF -- "$name" <<<"$entry" || fail "$option: name '$name' of --help is not in its entry: $entry"

    if [[ "$label" =~ \((.+)\)$ ]]; then
        grep -qF -- "(${BASH_REMATCH[1]})" <<<"$entry" || fail "$option: unit (${BASH_REMATCH[1]}) of --help is not in its entry: $entry"
    fi
done <<<"$option_lines"

synopsis=$(section SYNOPSIS | sed -E 's/^ +//; s/ +/ /g')

while IFS= read -r usage; do
    usage=$(sed -E 's/^(usage:)? +//' <<<"$usage")
    grep -qxF -- "$usage" <<<"$synopsis" || fail "usage line '$usage' of --help is not in SYNOPSIS: $synopsis"
done < <(grep -E '^(usage:| ) +[^ -]' <<<"$help_text" | grep -F "$(basename "$tool")")

# "exit status: 0 all written; 1 a file failed; ... 129, 130, 143 ended by ..." to its blank line.
help_statuses=$(sed -n '/^exit status:/,/^$/p' <<<"$help_text" | grep -oE '(^| )[0-9]{1,3}\b' | tr -d ' ' | sort -u)
page_statuses=$(section "EXIT STATUS" | awk '/^       [0-9]+( |$)/ { print $1 }' | sort -u)

[ -n "$help_statuses" ] || fail "no exit statuses found in --help"
[ "$help_statuses" = "$page_statuses" ] \
    || fail "exit statuses differ: --help names $(echo $help_statuses), EXIT STATUS describes $(echo $page_statuses)"

if [ "$failures" -gt 0 ]; then
    echo "man page: $failures problem(s) in $page (checked against $tool --help)" >&2
    exit 1
fi

echo "man page: $(wc -l <<<"$page_options") options agree with --help"
