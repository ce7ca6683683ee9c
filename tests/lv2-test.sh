#!/usr/bin/env bash
# The LV2 bundle as third-party LV2 tools read it:
#  - lv2_validate (sord_validate against the installed LV2 vocabularies: lv2core and its extensions) finds no error in its
#    Turtle files; run first on a copy with a planted fault (a feature listed as extension data), which must be found;
#  - lv2info (lilv, as hosts load plug-ins) finds it in its bundle, with its name, class, maker, UI,
#    features and ports;
#  - the plug-in's parameters as built, each one the render tool lists (from the same parameter
#    table): one control input port per parameter, its symbol the parameter's ID, with its name,
#    range and default as lv2info shows them, and its unit; every range written as a decimal; then
#    the lv2:enabled port; a licence, no preset, and the project's version.
#   lv2-test.sh BUNDLE RENDER_TOOL VERSION
set -euo pipefail

bundle="$(cd "$1" && pwd)"
render_tool="$2"
version="$3"
uri="https://velkorquelmira.example/plugins/QuelmiraConvolutionReverb"

fail() { echo "lv2: FAILED: $*" >&2; exit 1; }
ok()   { echo "lv2: ok: $*"; }

for tool in lv2_validate sord_validate sordi lv2info python3; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing; run 'make setup'"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

#-------------------------------------------------------------------------------
# lv2_validate prints one "error:" block per fault, then "Found N errors among M files"; its exit
# status is not the count, so the count is read.
errors_found()
{
    local report count
    report=$(cd "$1" && lv2_validate ./*.ttl 2>&1) || true
    count=$(sed -n 's/^Found \([0-9]*\) errors\? among.*/\1/p' <<<"$report")
    [ -n "$count" ] || fail "lv2_validate printed no count: $report"
    echo "$count"
}

planted="$work/planted.lv2"
cp -R "$bundle" "$planted"
sed -i 's/lv2:extensionData ui:idleInterface/lv2:extensionData ui:noUserResize/' "$planted/QuelmiraConvolutionReverb.ttl"
grep -q 'lv2:extensionData ui:noUserResize' "$planted/QuelmiraConvolutionReverb.ttl" || fail "could not plant the fault"
[ "$(errors_found "$planted")" -gt 0 ] || fail "lv2_validate missed a planted fault (a feature listed as extension data)"

report=$(cd "$bundle" && lv2_validate ./*.ttl 2>&1) || true
[ "$(errors_found "$bundle")" -eq 0 ] || fail "lv2_validate finds errors:"$'\n'"$report"

ok "lv2_validate: no error in $(ls "$bundle"/*.ttl | wc -l) Turtle files (and finds a planted one)"

#-------------------------------------------------------------------------------
# lv2info loads what LV2_PATH names, first found first: the bundle under test comes before the
# system's folder (the LV2 vocabularies, and perhaps an installed copy, which is then ignored).
mkdir "$work/path"
ln -s "$bundle" "$work/path/QuelmiraConvolutionReverb.lv2"
info=$(LV2_PATH="$work/path:/usr/lib/lv2" lv2info "$uri" 2>&1) || fail "lv2info does not find $uri:"$'\n'"$info"

expect_line() { grep -qE "^[[:space:]]*$1[[:space:]]*\$" <<<"$info" || fail "lv2info lacks '$1':"$'\n'"$info"; }

expect_line "Name: +QuelmiraConvolutionReverb"
expect_line "Class: +Reverb Plugin"
expect_line "Author: +Velkor Quelmira"
expect_line "Bundle: +file://$work/path/QuelmiraConvolutionReverb.lv2/"
expect_line "Class: +http://lv2plug.in/ns/extensions/ui#X11UI"
! grep -q "Author Email" <<<"$info" || fail "lv2info shows an author e-mail address: $(grep 'Author Email' <<<"$info")"

# Every host can start it (some offer no feature at all): the block length is used when offered.
! grep -q "Required Features:" <<<"$info" || fail "required features:"$'\n'"$(sed -n '/Required Features:/,/Optional Features:/p' <<<"$info")"
optional=$(sed -n '/Optional Features:/,/Presets:/{/Presets:/!p}' <<<"$info" | grep -o 'http[^ ]*' | sort | tr '\n' ' ')
[ "$optional" = "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength http://lv2plug.in/ns/ext/options#options http://lv2plug.in/ns/ext/urid#map http://lv2plug.in/ns/lv2core#hardRTCapable " ] \
    || fail "optional features: $optional"

# Ports: symbol, then the type that is not Input/Output, then the direction.
ports=$(awk '
    /^\tPort [0-9]+:/ { if (symbol != "") print symbol, kind, direction; symbol = ""; kind = ""; direction = "" }
    /#(AudioPort|ControlPort|AtomPort)$/ { sub(/.*#/, "", $NF); kind = $NF }
    /#InputPort$/  { direction = "in" }
    /#OutputPort$/ { direction = "out" }
    /^\t\tSymbol:/ { symbol = $2 }
    END { if (symbol != "") print symbol, kind, direction }' <<<"$info")

expected_ports="audio_in_1 AudioPort in
audio_in_2 AudioPort in
audio_out_1 AudioPort out
audio_out_2 AudioPort out
$("$render_tool" --help 2>&1 | grep -E '^  --[a-z]+ .* -?[0-9.]+ to -?[0-9.]+ +default -?[0-9.]+ *$' \
    | grep -vE '^  --(block|jobs|channels) ' | awk '{ sub(/^--/, "", $1); print $1, "ControlPort in" }')
enabled ControlPort in"

[ "$ports" = "$expected_ports" ] || fail "ports differ:"$'\n'"$(diff <(echo "$expected_ports") <(echo "$ports") || true)"

ok "lv2info: the plug-in in its bundle, a reverb by Velkor Quelmira with an X11 UI, stereo in and out, $(wc -l <<<"$ports") ports"

#-------------------------------------------------------------------------------
# The parameters in the description against the render tool's list of the same table.
"$render_tool" --help >"$work/help.txt" 2>&1 || true
cat "$bundle"/*.ttl >"$work/all.ttl"
sordi -o ntriples "$work/all.ttl" >"$work/bundle.nt" 2>/dev/null || fail "sordi cannot read the bundle's Turtle"

python3 - "$work/help.txt" "$work/bundle.nt" "$uri" "$version" <(echo "$info") <<'EOF' || fail "the description's parameters or version differ from the build's"
import re, sys

help_text, triples_file, uri, version, info_file = sys.argv[1:]

# "  --wet       Wet               0 to 1          default 0.5"
built = []
for line in open(help_text):
    m = re.match(r"^  --(\w+)\s+(.+?)\s{2,}(-?[\d.]+) to (-?[\d.]+)\s+default (-?[\d.]+)\s*$", line)
    if m and m.group(1) not in ("block", "jobs", "channels"):
        built.append((m.group(1), m.group(2), *map(float, m.group(3, 4, 5))))

triple = re.compile(r'^(<[^>]*>|_:\w+) <([^>]*)> (<[^>]*>|"[^"]*"(?:\^\^<[^>]*>)?|_:\w+) \.$')
facts = []
for line in open(triples_file):
    m = triple.match(line.strip())
    if m:
        facts.append(m.groups())

def objects(subject, predicate):
    return [o for s, p, o in facts if s == subject and p == predicate]

def literal(text):
    return text.split('"')[1]

lv2 = "http://lv2plug.in/ns/lv2core#"
plugin = "<" + uri + ">"
problems = []

if len(built) != 6:
    problems.append(f"the render tool lists {len(built)} parameters, not 6")

def close(got, want):
    return abs(got - want) <= 1e-3 * max(1.0, abs(want))

# Each control port as lv2info shows it: "Symbol:", "Name:", "Minimum:", "Maximum:", "Default:".
ports, current = {}, None
for line in open(info_file):
    m = re.match(r"^\t\t(Symbol|Name|Minimum|Maximum|Default):\s+(.*?)\s*$", line)
    if re.match(r"^\tPort \d+:", line):
        current = {}
    elif m and current is not None:
        current[m.group(1)] = m.group(2)
        if m.group(1) == "Symbol":
            ports[m.group(2)] = current
for id, label, minimum, maximum, default in built:
    port = ports.get(id)
    if port is None:
        problems.append(f"lv2info shows no control port {id}")
        continue
    if port.get("Name") != label:
        problems.append(f"{id}: name {port.get('Name')!r}, built {label!r}")
    for key, want in (("Minimum", minimum), ("Maximum", maximum), ("Default", default)):
        if key not in port or not close(float(port[key]), want):
            problems.append(f"{id}: {key.lower()} {port.get(key)}, built {want}")

# Hosts show the unit the name carries; checkers reject a float port's range written as an integer.
units = {"(ms)": "ms", "(dB)": "db", "(Hz)": "hz"}
units_uri = "http://lv2plug.in/ns/extensions/units#"
indexed = {s for s, p, o in facts if p == lv2 + "index"}
nodes = {literal(o): s for s, p, o in facts if p == lv2 + "symbol" and s in indexed}
for id, label, *_ in built:
    node = nodes.get(id)
    want = [f"<{units_uri}{u}>" for k, u in units.items() if label.endswith(k)]
    if node is not None and objects(node, units_uri + "unit") != want:
        problems.append(f"{id}: unit {objects(node, units_uri + 'unit')}, expected {want}")
for s, p, o in facts:
    if p in (lv2 + "minimum", lv2 + "maximum", lv2 + "default") and not o.endswith("XMLSchema#decimal>"):
        problems.append(f"a range written as {o}, not a decimal")

if not objects(plugin, "http://usefulinc.com/ns/doap#license"):
    problems.append("no doap:license")
if any(o == "<http://lv2plug.in/ns/ext/presets#Preset>" for s, p, o in facts):
    problems.append("a preset is declared")

revisions = [literal(o) for s, p, o in facts if p == "http://usefulinc.com/ns/doap#revision"]
if revisions != [version]:
    problems.append(f"doap:revision {revisions}, the project's version is {version}")

for p in problems:
    print("lv2:", p, file=sys.stderr)

if problems:
    sys.exit(1)

print("lv2: ok: the six control ports (" + ", ".join(id for id, *_ in built) + ") with their names, ranges, defaults and units, and version " + version)
EOF
