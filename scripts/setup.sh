#!/usr/bin/env bash
# Installs what the build needs and obtains the pinned JUCE release; with the names of further
# groups, what those need too:
#   setup.sh              the build: compilers, libraries, CMake and Ninja (the plug-in, the tools,
#                         the tests and the benchmarks all compile with these)
#   setup.sh test         and what `make test` runs: an X server, Ardour, clang's sanitizers, sox,
#                         lintian, Graphviz and the rest
#   setup.sh bench        and what only `make bench` needs
#   setup.sh hosts        and the further LV2 hosts the plug-in is tried in by hand (jalv,
#                         Qtractor, Audacity; docs/hosts.md)
# Idempotent: a second run finds everything in place and only prints the JUCE path.
#
# Prints the JUCE source tree to use on its last line of standard output.
# JUCE is searched in this order:
#   1. JUCE_DIR (environment), a JUCE 8 source tree of the user's choice;
#   2. a tree cached by an earlier run under ${XDG_CACHE_HOME:-$HOME/.cache}/quelmira/ (where
#      CMake looks for it too);
#   3. Debian's source package of JUCE from the next Debian release, fetched with a
#      private apt configuration (no system file is changed);
#   4. a shallow clone of the upstream release tag.
set -euo pipefail

readonly JUCE_VERSION="8.0.6"
readonly JUCE_DEBIAN_SUITE="trixie"
readonly CACHE_ROOT="${XDG_CACHE_HOME:-$HOME/.cache}/quelmira"
readonly JUCE_CACHE="$CACHE_ROOT/juce-$JUCE_VERSION"

log()  { echo "setup: $*" >&2; }
fail() { echo "setup: error: $*" >&2; exit 1; }

run_as_root()
{
    if [ "$(id -u)" -eq 0 ]; then "$@"
    elif command -v sudo >/dev/null 2>&1; then sudo "$@"
    else fail "'$*' needs root; run this script as root or install sudo"
    fi
}

#-------------------------------------------------------------------------------
# System packages

readonly BUILD_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev xz-utils git ca-certificates
    libasound2-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libfreetype-dev libfontconfig-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libfftw3-dev libexpat1-dev libsoxr-dev
    # the LV2 client's C API (and the LV2 vocabularies its checks validate against)
    lv2-dev
    # the LV2 tests host the bundle through lilv, as most LV2 hosts do
    liblilv-dev
    # the test suite and the benchmark are part of the default build
    libgtest-dev libgmock-dev libzita-convolver-dev valgrind
)

readonly TEST_PACKAGES=(
    xvfb xauth x11-utils xdotool
    clang libclang-rt-14-dev
    # a third-party host for the suite: Ardour and its headless Lua session tool; the Ardour
    # checks read and write audio with soundfile and numpy
    ardour python3 python3-soundfile python3-numpy
    # the .deb and its checks: CPack's library scan, lintian, man, col, audio checks, README pictures
    file lintian man-db bsdextrautils sox optipng pngquant
    graphviz
    # the LV2 bundle's checks: lv2_validate (with sord_validate) and lv2info
    sordi lilv-utils
)

# Only for `make bench`, which measures the render tool against ffmpeg's afir filter.
readonly BENCH_PACKAGES=(ffmpeg)

# Only for trying the plug-in by hand in the other LV2 hosts Debian has.
readonly HOST_PACKAGES=(jalv qtractor audacity ecasound guitarix lv2file)

install_packages()
{
    command -v dpkg-query >/dev/null 2>&1 || { log "not a Debian-family system: install the equivalents of: $*"; return 0; }

    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    log "installing ${missing[*]}"
    run_as_root apt-get update -qq >&2 \
        || fail "apt-get update failed; check the network and /etc/apt/sources.list, then run 'make setup' again"
    run_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 \
        || fail "could not install ${missing[*]}; install them with apt-get and run 'make setup' again"
}

#-------------------------------------------------------------------------------
# JUCE

is_juce_tree()
{
    [ -f "$1/CMakeLists.txt" ] && [ -f "$1/modules/juce_core/juce_core.h" ] \
        && [ -d "$1/modules/juce_audio_processors/format_types/VST3_SDK" ]
}

juce_tree_version()
{
    sed -n 's/^project(JUCE VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt"
}

# The first mirror of the machine's own apt sources that serves Debian's main archive.
debian_mirror()
{
    local files=()
    [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && files+=("$f"); done
    [ ${#files[@]} -gt 0 ] || return 1
    {
        grep -hE '^[[:space:]]*deb(-src)?[[:space:]]' "${files[@]}" 2>/dev/null | sed -E 's/\[[^]]*\]//' | awk '{print $2}'
        grep -hE '^[[:space:]]*URIs:' "${files[@]}" 2>/dev/null | awk '{for (i = 2; i <= NF; ++i) print $i}'
    } | grep -E '^https?://' | grep -vE 'security|updates|backports' | grep -E '/debian/?$' | head -n 1
}

fetch_from_debian()
{
    command -v apt-get >/dev/null 2>&1 && command -v dpkg-source >/dev/null 2>&1 || return 1
    local mirror
    mirror=$(debian_mirror) || return 1
    [ -n "$mirror" ] || return 1

    local work="$CACHE_ROOT/apt-$JUCE_DEBIAN_SUITE"
    rm -rf "$work"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
    : > "$work/status"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror%/} $JUCE_DEBIAN_SUITE main" > "$work/sources.list"

    local apt_options=(
        -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State=$work" -o "Dir::State::Lists=$work/lists" -o "Dir::State::status=$work/status"
        -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root" -qq
    )
    log "fetching Debian's JUCE $JUCE_VERSION source package ($JUCE_DEBIAN_SUITE)"
    apt-get "${apt_options[@]}" update >&2 || return 1

    local version
    version=$(apt-cache "${apt_options[@]}" showsrc juce | sed -n "s/^Version: \(${JUCE_VERSION//./\\.}+.*\)/\1/p" | head -n 1)
    [ -n "$version" ] || { log "no juce $JUCE_VERSION in $JUCE_DEBIAN_SUITE"; return 1; }

    (cd "$work/download" && apt-get "${apt_options[@]}" source --download-only "juce=$version" >&2) || return 1
    local dsc
    dsc=$(ls "$work"/download/*.dsc | head -n 1)
    rm -rf "$JUCE_CACHE.tmp"
    # The archive signature of the Sources index (checked by apt-get above) covers the files; the
    # uploader key that dpkg-source would also like to check is not on a stock system.
    dpkg-source -q -x "$dsc" "$JUCE_CACHE.tmp" >/dev/null 2>&1 || return 1
    rm -f "$CACHE_ROOT"/juce_*.orig.tar.*
    mv "$JUCE_CACHE.tmp" "$JUCE_CACHE"
    rm -rf "$work"
}

fetch_from_upstream()
{
    command -v git >/dev/null 2>&1 || return 1
    log "cloning JUCE $JUCE_VERSION"
    rm -rf "$JUCE_CACHE.tmp"
    git clone -q --depth 1 --branch "$JUCE_VERSION" https://github.com/juce-framework/JUCE.git "$JUCE_CACHE.tmp" >&2 || return 1
    mv "$JUCE_CACHE.tmp" "$JUCE_CACHE"
}

find_juce()
{
    if [ -n "${JUCE_DIR:-}" ]; then
        is_juce_tree "$JUCE_DIR" || fail "JUCE_DIR=$JUCE_DIR is not a JUCE source tree with the VST3 SDK"
        case "$(juce_tree_version "$JUCE_DIR")" in
            8.*) ;;
            *) fail "JUCE_DIR=$JUCE_DIR holds JUCE $(juce_tree_version "$JUCE_DIR"); JUCE 8 is needed" ;;
        esac
        echo "$JUCE_DIR"; return
    fi

    if ! is_juce_tree "$JUCE_CACHE"; then
        mkdir -p "$CACHE_ROOT"
        fetch_from_debian || fetch_from_upstream \
            || fail "could not obtain JUCE $JUCE_VERSION; download it yourself and run again with JUCE_DIR=/path/to/JUCE"
        is_juce_tree "$JUCE_CACHE" || fail "the JUCE tree in $JUCE_CACHE is incomplete; delete it and run again"
    fi
    echo "$JUCE_CACHE"
}

install_packages "${BUILD_PACKAGES[@]}"

for group in "$@"; do
    case "$group" in
        test)  install_packages "${TEST_PACKAGES[@]}" ;;
        bench) install_packages "${BENCH_PACKAGES[@]}" ;;
        hosts) install_packages "${HOST_PACKAGES[@]}" ;;
        *)     fail "unknown group '$group' (test, bench or hosts)" ;;
    esac
done

find_juce
