#!/usr/bin/env bash
# Prints the size and the imports of both Windows programs of both builds, e.g.
# "i686 Brantor.exe bytes: 117760", and fails when a Brantor.exe is over the limit (192 KB unless
# BRANTOR_SIZE_LIMIT says otherwise in bytes) or a program is missing. Needs the two MinGW builds.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${BRANTOR_SIZE_LIMIT:-$((192 * 1024))}
status=0
for arch in i686 x86_64; do
    for program in Brantor.exe BrantorCheck.exe; do
        exe="build/mingw-$arch/src/$program"
        if [ ! -f "$exe" ]; then
            echo "$arch $program: missing ($exe); build the mingw-$arch preset first"
            status=1
            continue
        fi
        bytes=$(stat -c %s "$exe")
        echo "$arch $program bytes: $bytes"
        # Each imported DLL with the number of functions taken from it.
        imports=$(objdump -p "$exe" | awk '
            /DLL Name:/ { dll = tolower($3); count[dll] = 0; next }
            /^$/ { dll = "" }
            dll != "" && /^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { count[dll]++ }
            END { for (d in count) printf "%s(%d)\n", d, count[d] }' | sort | tr '\n' ' ')
        echo "$arch $program imports: ${imports% }"
        if [ "$program" = Brantor.exe ] && [ "$bytes" -gt "$limit" ]; then
            echo "FAILED: $arch $program is $bytes bytes, over the limit of $limit"
            status=1
        fi
    done
done
exit $status
