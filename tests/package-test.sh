#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked with dpkg into a scratch root, then
#  - its control fields, and its file list and modes (the plug-in in both formats and the tool,
#    nothing else);
#  - the bundles and the tool are the build's own files, stripped (compared with stripped copies);
#  - the unpacked quelmira-render renders a file, in both forms, into valid audio (read back by sox)
#    identical to the build's render;
#  - the host tests load the unpacked bundles;
#  - the manual page is the project's and formats without warnings;
#  - lintian reports no error.
#   package-test.sh PACKAGE.deb BUILD_VST3_BUNDLE BUILD_LV2_BUNDLE BUILD_RENDER_TOOL HOST_TESTS MAN_PAGE
set -euo pipefail

deb="$1"
build_vst3="$2"
build_lv2="$3"
build_tool="$4"
host_tests="$5"
man_page="$6"
here="$(cd "$(dirname "$0")" && pwd)"

package=quelmira-convolution-reverb
vst3_path=usr/lib/vst3/QuelmiraConvolutionReverb.vst3
lv2_path=usr/lib/lv2/QuelmiraConvolutionReverb.lv2

fail() { echo "package: FAILED: $*" >&2; exit 1; }
ok()   { echo "package: ok: $*"; }

for tool in dpkg dpkg-deb lintian sox soxi man col strip readelf; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing; run 'make setup'"
done

[ -f "$deb" ] || fail "$deb does not exist; 'make package' (or 'make check') builds it"

for built in "$(find "$build_vst3/Contents" -name '*.so' | head -n 1)" "$build_lv2"/*.so "$build_tool" "$man_page"; do
    [ "$deb" -nt "$built" ] || fail "$deb is older than $built; run 'make package' (or 'make check')"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"

#-------------------------------------------------------------------------------
# Control fields

field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = "$package" ]                           || fail "Package is '$(field Package)'"
[ "$(field Section)" = sound ]                                || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ]  || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]]   || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ "$(field Description | wc -l)" -ge 3 ]                      || fail "no extended description"
[ "$(field Provides)" = lv2-plugin ]                          || fail "Provides is '$(field Provides)', not lv2-plugin"

depends=$(field Depends)
grep -qE '(^|, )libc6 \(>= ' <<<"$depends" || fail "Depends lacks a versioned libc6 (no shlibdeps?): $depends"
grep -qE '(^|, )libexpat1( |,|$)' <<<"$depends" || fail "Depends lacks libexpat1, which reads saved states: $depends"
grep -qE '(^|, )libsoxr0( |,|$)' <<<"$depends" || fail "Depends lacks libsoxr0, which resamples responses: $depends"

# Run-time libraries only: what dpkg-shlibdeps found, no build tools or development packages.
for dependency in $(sed -E 's/ \([^)]*\)//g; s/,/ /g' <<<"$depends"); do
    [[ "$dependency" =~ ^(lib[a-z0-9.+-]+|zlib1g)$ && ! "$dependency" =~ -dev$ ]] \
        || fail "Depends names '$dependency', not a run-time library"
done

ok "control: $package $(field Version), Depends: $depends"

#-------------------------------------------------------------------------------
# Contents: exactly the bundles, the tool, its manual page and the copyright and changelog, owned by
# root, files 0644 (the tool 0755), directories 0755.

listing=$(dpkg-deb -c "$deb")

while read -r mode owner _ _ _ path _; do
    [ "$owner" = root/root ] || fail "$path is owned by $owner"

    case "$mode:$path" in
        d*) [ "$mode" = drwxr-xr-x ] || fail "directory $path has mode $mode" ;;
        *:./usr/bin/quelmira-render) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
        *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
    esac
done <<<"$listing"

expected_files=$(
    {
        echo usr/bin/quelmira-render
        echo usr/share/man/man1/quelmira-render.1.gz
        echo "usr/share/doc/$package/copyright"
        echo "usr/share/doc/$package/changelog.gz"
        (cd "$build_vst3" && find . -type f | sed "s|^\./|$vst3_path/|")
        (cd "$build_lv2" && find . -type f | sed "s|^\./|$lv2_path/|")
    } | sort)
packaged_files=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$listing" | sort)

[ "$packaged_files" = "$expected_files" ] \
    || fail "the package holds other files than expected:$(echo; diff <(echo "$expected_files") <(echo "$packaged_files") || true)"

ok "contents: $(wc -l <<<"$packaged_files") files, modes and owners as Debian wants"

#-------------------------------------------------------------------------------
dpkg -x "$deb" "$root"

# The bundle and the tool are the build's files. The package strips its binaries (cmake/Packaging.cmake:
# CMake's own strip of the tool, then Debian's options on both), so each packaged binary must equal a
# copy of the built one stripped the same way; every other file must equal the built one byte for byte.
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

strip_as_packaged()
{
    cp "$1" "$2"
    [ "$3" = tool ] && strip "$2"
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$2"
}

compared=0

for pair in "$build_vst3:$vst3_path" "$build_lv2:$lv2_path"; do
    build_bundle="${pair%%:*}"
    bundle_path="${pair#*:}"

    while IFS= read -r relative; do
        packaged="$root/$bundle_path/$relative"
        built="$build_bundle/$relative"

        if is_elf "$built"; then
            sections=$(readelf -S "$packaged")
            grep -q '\.symtab' <<<"$sections" && fail "$bundle_path/$relative is not stripped"
            strip_as_packaged "$built" "$work/stripped" module
            cmp -s "$work/stripped" "$packaged" || fail "$bundle_path/$relative differs from the build's, stripped"
        else
            cmp -s "$built" "$packaged" || fail "$bundle_path/$relative differs from the build's"
        fi

        compared=$((compared + 1))
    done < <(cd "$build_bundle" && find . -type f | sed 's|^\./||')
done

strip_as_packaged "$build_tool" "$work/stripped" tool
cmp -s "$work/stripped" "$root/usr/bin/quelmira-render" || fail "usr/bin/quelmira-render differs from the build's, stripped"

ok "bundles ($compared files) and quelmira-render are the build's, stripped"

#-------------------------------------------------------------------------------
# The unpacked tool renders: a stereo chord through a short stereo response, then a batch.
tool="$root/usr/bin/quelmira-render"

sox -n -r 44100 -c 2 -b 24 "$work/chord.wav" synth 1 sine 220 sine 330 gain -8
sox -n -r 44100 -c 2 -b 24 "$work/response.wav" synth 0.3 whitenoise fade q 0 0.3 0.29 gain -12
sox -n -r 48000 -c 1 -b 16 "$work/pluck.aiff" synth 0.5 pluck 440

options=(--ir "$work/response.wav" --wet 0.6 --dry 0.4 --predelay 12 --hpfreq 80 --lpfreq 12000)

"$tool" "${options[@]}" "$work/chord.wav" "$work/wet.wav" >/dev/null || fail "the unpacked quelmira-render failed"
"$build_tool" "${options[@]}" "$work/chord.wav" "$work/wet-from-build.wav" >/dev/null

# Reads an output back with sox: its format, and a level that is neither silence nor garbage.
check_audio()
{
    local file="$1" channels="$2" rate="$3" encoding="$4" minimum_seconds="$5"
    local info stats peak

    info=$(soxi "$file" 2>&1) || fail "sox cannot read $file: $info"
    [ "$(soxi -c "$file")" = "$channels" ]  || fail "$file has $(soxi -c "$file") channels, not $channels"
    [ "$(soxi -r "$file")" = "$rate" ]      || fail "$file is at $(soxi -r "$file") Hz, not $rate"
    [ "$(soxi -e "$file")" = "$encoding" ]  || fail "$file is '$(soxi -e "$file")', not '$encoding'"
    awk -v d="$(soxi -D "$file")" -v m="$minimum_seconds" 'BEGIN { exit !(d >= m && d <= m + 10.5) }' \
        || fail "$file lasts $(soxi -D "$file") s, not the input plus a tail of at most 10 s"

    stats=$(sox "$file" -n stats 2>&1) || fail "sox cannot decode $file: $stats"
    peak=$(awk '/^Pk lev dB/ { print $4 }' <<<"$stats")
    awk -v p="$peak" 'BEGIN { exit !(p + 0 == p && p > -40 && p <= 6) }' \
        || fail "$file peaks at '$peak' dBFS: silent or broken"$'\n'"$stats"
}

check_audio "$work/wet.wav" 2 44100 "Floating Point PCM" 1
cmp -s "$work/wet.wav" "$work/wet-from-build.wav" || fail "the unpacked tool's render differs from the build's"

"$tool" "${options[@]}" --jobs 2 --output-dir "$work/batch" "$work/chord.wav" "$work/pluck.aiff" >/dev/null \
    || fail "the unpacked quelmira-render failed on a batch"
check_audio "$work/batch/chord.wav" 2 44100 "Floating Point PCM" 1
check_audio "$work/batch/pluck.aiff" 1 48000 "Signed Integer PCM" 0.5

ok "the unpacked quelmira-render writes valid audio, the same as the build's, one file or a batch"

#-------------------------------------------------------------------------------
# The host tests on the unpacked bundles; a bundle that is not there must make them fail, which shows
# they honour QUELMIRA_VST3_BUNDLE and QUELMIRA_LV2_BUNDLE rather than load the build's bundles.
with_display=()
[ -n "${DISPLAY:-}" ] || with_display=(bash "$here/../scripts/with-display.sh")

host_filter='*HostedBundle.*:HostedVst3Bundle.*:Factory.*:*HostedEditor.*'
unpacked=(QUELMIRA_VST3_BUNDLE="$root/$vst3_path" QUELMIRA_LV2_BUNDLE="$root/$lv2_path")

if ! env "${unpacked[@]}" "${with_display[@]}" "$host_tests" --gtest_filter="$host_filter" --gtest_brief=1 \
        >"$work/host.log" 2>&1; then
    cat "$work/host.log" >&2
    fail "the host tests failed on the unpacked bundles"
fi

ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$work/host.log")
[ "${ran:-0}" -ge 17 ] || { cat "$work/host.log" >&2; fail "expected the host tests to run, ran '${ran:-none}'"; }

for format in VST3 LV2; do
    if env "${unpacked[@]}" "QUELMIRA_${format}_BUNDLE=$work/absent" "${with_display[@]}" "$host_tests" \
            --gtest_filter="Formats/HostedBundle.ScanFindsOneEffectWithItsIdentity/$format" >/dev/null 2>&1; then
        fail "the host tests passed with QUELMIRA_${format}_BUNDLE naming no bundle"
    fi
done

ok "$ran host tests ($host_filter) pass on the unpacked bundles"

#-------------------------------------------------------------------------------
packaged_page="$root/usr/share/man/man1/quelmira-render.1.gz"

cmp -s <(gzip -dc "$packaged_page") "$man_page" || fail "the packaged manual page is not $man_page"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$packaged_page" 2>&1 >/dev/null) || true
[ -z "$warnings" ] || fail "man warns about the packaged page: $warnings"

ok "manual page: the project's, formats without warnings"

#-------------------------------------------------------------------------------
bash "$here/../scripts/lint-package.sh" "$deb" || fail "lintian reports errors"
