#!/usr/bin/env bash
# What the documentation promises that a machine can check:
#   links    every relative link and image in README.md, CONTRIBUTING.md, CHANGELOG.md and docs/*.md
#            names a file or folder of the repository (not one outside it, nor one in an ignored build
#            folder), every #anchor into a Markdown file names one of its headings, and every
#            `make TARGET` the docs show (in code spans and code blocks) is a target of the Makefile;
#   diagram  docs/architecture.svg is what Graphviz's dot makes of docs/architecture.dot now.
# Each check first runs on a small fixture holding one fault of every kind it looks for and must
# report exactly those: a check that finds nothing there would pass whatever the docs say.
#   docs-test.sh links|diagram REPOSITORY_ROOT
set -euo pipefail
export LC_ALL=C.UTF-8

kind="$1"
root="$(cd "$2" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "docs: $*" >&2; exit 1; }

#-------------------------------------------------------------------------------
# links: prints one line per problem, "FILE: problem", and exits 1 if there is any.
#   check_links ROOT MARKDOWN_FILE...

check_links()
{
    python3 - "$@" <<'PYTHON'
import os, re, subprocess, sys, unicodedata

root = os.path.realpath(sys.argv[1])
files = sys.argv[2:]
problems = []

def makefile_targets():
    targets = set()
    with open(os.path.join(root, "Makefile"), encoding="utf-8") as makefile:
        for line in makefile:
            # "name other: prerequisites", not "NAME := value" or "NAME ?= value"
            match = re.match(r"^([A-Za-z0-9_.][A-Za-z0-9_. -]*?)\s*:(?![:=])", line)
            if match:
                targets.update(name for name in match.group(1).split() if name != ".PHONY")
            if line.startswith(".PHONY:"):
                targets.update(line.split(":", 1)[1].split())
    return targets

def slug(heading):
    # GitHub's anchors: markup and punctuation dropped, lower case, spaces to hyphens.
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = "".join(c for c in text.lower() if c in " -_" or unicodedata.category(c)[0] in "LN")
    return text.replace(" ", "-")

def anchors_of(path):
    found, counts, fence = set(), {}, None
    with open(path, encoding="utf-8") as markdown:
        for line in markdown:
            fence_match = re.match(r"^\s*(```|~~~)", line)
            if fence_match:
                fence = None if fence == fence_match.group(1) else (fence or fence_match.group(1))
                continue
            heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if fence is None and heading:
                base = slug(heading.group(1))
                n = counts.get(base, 0)
                counts[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
    return found

def is_ignored(path):
    try:
        return subprocess.run(["git", "-C", root, "check-ignore", "-q", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except FileNotFoundError:
        return False

def check_target(source, target):
    if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) or target.startswith("//"):
        return  # another site, or mailto:
    path, _, anchor = target.partition("#")
    base = os.path.dirname(os.path.join(root, source))
    resolved = os.path.realpath(os.path.join(root, path.lstrip("/")) if path.startswith("/")
                                else os.path.join(base, path)) if path else os.path.join(root, source)
    if os.path.commonpath([resolved, root]) != root:
        problems.append(f"{source}: {target} points outside the repository")
    elif not os.path.exists(resolved):
        problems.append(f"{source}: {target} does not exist")
    elif is_ignored(resolved):
        problems.append(f"{source}: {target} is in an ignored folder (a build output, not in a clone)")
    elif anchor and resolved.endswith(".md") and anchor not in anchors_of(resolved):
        problems.append(f"{source}: {target} names no heading of {os.path.relpath(resolved, root)}")

targets = makefile_targets()

def check_make_commands(source, code):
    # "make", "JUCE_DIR=... make demo", "make fuzz FUZZ_SECONDS=15", "cd x && make test"; not cmake.
    for match in re.finditer(r"(?:^|(?<=[\s;&|(]))make(?=\s|$)(.*)", code, re.M):
        for word in match.group(1).split():
            if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word) or word.startswith("-"):
                continue
            if not re.match(r"^[A-Za-z0-9][A-Za-z0-9_.-]*$", word):
                break  # a comment, a pipe, a redirection: the command ends
            if word not in targets:
                problems.append(f"{source}: `make {word}` names no target of the Makefile")

inline = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
reference = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
html = re.compile(r"<(?:img|a|source)\b[^>]*?\b(?:src|href|srcset)\s*=\s*\"([^\"]+)\"", re.I)

for source in files:
    fence, block = None, []
    with open(os.path.join(root, source), encoding="utf-8") as markdown:
        for line in markdown:
            fence_match = re.match(r"^\s*(```|~~~)", line)
            if fence_match and (fence is None or fence == fence_match.group(1)):
                if fence is None:
                    fence, block = fence_match.group(1), []
                else:
                    check_make_commands(source, "".join(block))
                    fence = None
                continue
            if fence is not None:
                block.append(line)
                continue
            spans = re.findall(r"(`+)(.+?)\1", line)
            for _, code in spans:
                check_make_commands(source, code)
            text = re.sub(r"(`+)(.+?)\1", "", line)
            for match in inline.finditer(text):
                check_target(source, match.group(3))
            for match in html.finditer(text):
                check_target(source, match.group(1))
            match = reference.match(text)
            if match:
                check_target(source, match.group(1))

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
PYTHON
}

links_fixture()
{
    local repo="$scratch/fixture"
    mkdir -p "$repo/docs" "$repo/build"
    echo "outside" > "$scratch/outside.md"
    printf 'all: real\n\nreal:\n\ttrue\n\nVARIABLE := not-a-target\n' > "$repo/Makefile"
    printf '/build*/\n' > "$repo/.gitignore"
    echo "made" > "$repo/build/output.wav"
    echo "picture" > "$repo/docs/picture.png"
    printf '# Other page\n\n## A section, with `code`\n' > "$repo/docs/other.md"
    cat > "$repo/README.md" <<'MARKDOWN'
# Fixture

Good: [other](docs/other.md), [section](docs/other.md#a-section-with-code), ![picture](docs/picture.png),
[top](#fixture), [site](https://example.org/x), `make real`, `make`, `make all VARIABLE=1`, `cmake --build x`.

Bad: [missing](docs/missing.md), ![no picture](docs/none.png), [no heading](docs/other.md#nowhere),
[outside](../outside.md), [built](build/output.wav), `make imaginary`.

```sh
make real      # fine: make believe is a comment
make phantom
```

~~~
[not a link](in-a-code-block.md)
~~~

[reference]: docs/gone.md
MARKDOWN
    if command -v git >/dev/null 2>&1; then
        git -C "$repo" init -q
    fi

    local expected actual
    expected=$(cat <<'EXPECTED'
README.md: docs/missing.md does not exist
README.md: docs/none.png does not exist
README.md: docs/other.md#nowhere names no heading of docs/other.md
README.md: ../outside.md points outside the repository
README.md: build/output.wav is in an ignored folder (a build output, not in a clone)
README.md: `make imaginary` names no target of the Makefile
README.md: `make phantom` names no target of the Makefile
README.md: docs/gone.md does not exist
EXPECTED
)
    actual=$(cd "$repo" && check_links "$repo" README.md docs/other.md) && fail "the link check passed a fixture full of faults"
    [ "$(sort <<<"$actual")" = "$(sort <<<"$expected")" ] \
        || fail "the link check misreads its fixture; expected:"$'\n'"$expected"$'\n'"found:"$'\n'"$actual"
}

run_links()
{
    command -v python3 >/dev/null 2>&1 || fail "python3 is missing; run 'make setup'"
    links_fixture

    local files=()
    for f in README.md CONTRIBUTING.md CHANGELOG.md docs/*.md; do
        [ -f "$root/$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || fail "no Markdown files found under $root"

    local report
    if ! report=$(check_links "$root" "${files[@]}"); then
        echo "$report" >&2
        fail "$(wc -l <<<"$report") broken link(s), image(s) or make target(s)"
    fi
    echo "docs: links, images, anchors and make targets resolve in ${files[*]}"
}

#-------------------------------------------------------------------------------
# diagram: the committed picture against a fresh one. Only the line naming Graphviz's version may
# differ; a Graphviz that lays the graph out differently makes another picture, which fails.

without_version() { sed '/^<!-- Generated by graphviz/,/-->/d' "$1"; }

same_picture() { cmp -s <(without_version "$1") <(without_version "$2"); }

run_diagram()
{
    command -v dot >/dev/null 2>&1 || fail "Graphviz's dot is missing; run 'make setup'"
    local source="$root/docs/architecture.dot" picture="$root/docs/architecture.svg"
    [ -f "$source" ] && [ -f "$picture" ] || fail "docs/architecture.dot or docs/architecture.svg is missing"

    # The comparison must see a change in the source: one more node makes another picture.
    sed 's/^}$/    fixtureOnly [label="not in the picture"];\n}/' "$source" > "$scratch/changed.dot"
    dot -Tsvg "$scratch/changed.dot" -o "$scratch/changed.svg"
    ! same_picture "$scratch/changed.svg" "$picture" || fail "the picture comparison misses a changed source"

    dot -Tsvg "$source" -o "$scratch/fresh.svg"
    if ! same_picture "$scratch/fresh.svg" "$picture"; then
        diff <(without_version "$picture") <(without_version "$scratch/fresh.svg") | head -20 >&2 || true
        fail "docs/architecture.svg is not what $(dot -V 2>&1) makes of docs/architecture.dot; make it again:" \
             "dot -Tsvg docs/architecture.dot -o docs/architecture.svg"
    fi
    echo "docs: docs/architecture.svg is what dot makes of docs/architecture.dot"
}

case "$kind" in
    links)   run_links ;;
    diagram) run_diagram ;;
    *)       fail "unknown check '$kind' (links or diagram)" ;;
esac
