#!/usr/bin/env bash
# Makes docs/timeline.png, the README's picture of the timeline page: BrantorCheck --timeline --html on the
# tests' fixed report, rendered by headless Chromium (Debian's chromium). Run by
# hand when the page changes; nothing in ./test or CI makes or compares the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset native --target BrantorCheck >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/native/src/BrantorCheck --timeline tests/check/data/measured-runs.jsonl --html "$work/timeline.html" >/dev/null
sandbox=()
[ "$(id -u)" != 0 ] || sandbox=(--no-sandbox) # Chromium refuses root without it; the page has no script
chromium --headless --disable-gpu --no-first-run --hide-scrollbars "${sandbox[@]}" --user-data-dir="$work/profile" \
    --window-size=1300,500 --screenshot=docs/timeline.png "file://$work/timeline.html" >/dev/null 2>&1
echo "docs/timeline.png: $(stat -c %s docs/timeline.png) bytes"
