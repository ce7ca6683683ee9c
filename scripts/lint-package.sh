#!/usr/bin/env bash
# Runs Debian's lintian on a .deb, prints every tag it reports (warnings and errors, information
# and pedantic notes too) and a verdict; fails when lintian reports an error.
#   lint-package.sh PACKAGE.deb
set -euo pipefail

deb="$1"
[ -f "$deb" ] || { echo "lint-package: no package $deb; run 'make package'" >&2; exit 1; }
command -v lintian >/dev/null 2>&1 || { echo "lint-package: lintian is missing; run 'make setup'" >&2; exit 1; }

# --fail-on none: a non-zero status then means lintian itself could not check the package.
if ! report=$(lintian --fail-on none --info --display-info --pedantic "$deb" 2>&1); then
    echo "$report" >&2
    echo "lint-package: lintian could not check $deb" >&2
    exit 1
fi

tags=$(grep -E '^[EWIP]: ' <<<"$report" || true)
[ -z "$tags" ] || echo "$tags"

errors=$(grep -c '^E: ' <<<"$tags" || true)
warnings=$(grep -c '^W: ' <<<"$tags" || true)
notes=$(grep -cE '^[IP]: ' <<<"$tags" || true)

echo "lintian: $errors error(s), $warnings warning(s), $notes informational or pedantic note(s)"

if [ "$errors" -gt 0 ]; then
    echo "lintian: FAILED: $deb" >&2
    exit 1
fi

echo "lintian: passed: $deb"
