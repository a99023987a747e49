#!/usr/bin/env bash
# Checks the resources linked into a Brantor.exe: icon groups exactly 1, 2, 3 (the shell finds the
# definition-file picture by its position), an application manifest and a version record.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 path/to/Brantor.exe" >&2
    exit 2
fi
exe=$1
listing=$(wrestool -l "$exe")

groups=$(sed -n 's/^--type=14 --name=\([^ ]*\) .*/\1/p' <<<"$listing" | tr '\n' ' ')
failed=0
if [ "$groups" != "1 2 3 " ]; then
    echo "FAIL: icon groups are '${groups% }', expected '1 2 3'" >&2
    failed=1
fi
if ! grep -q '^--type=24 --name=1 ' <<<"$listing"; then
    echo "FAIL: no application manifest (type 24, id 1)" >&2
    failed=1
fi
if ! grep -q '^--type=16 ' <<<"$listing"; then
    echo "FAIL: no version record (type 16)" >&2
    failed=1
fi
if [ $failed -eq 0 ]; then
    echo "resources of $exe: icon groups 1 2 3, manifest, version record"
fi
exit $failed
