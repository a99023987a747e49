#!/usr/bin/env bash
# The soak: logons of the 64-bit Brantor.exe under Wine, each a random definition file and random events
# from outside, checked against four invariants (tests/e2e/soak_test.py).
#   tests/e2e/soak.sh                        100 logons from a new seed (printed)
#   tests/e2e/soak.sh --logons N             N logons
#   tests/e2e/soak.sh --quick                the ./test run: fewer logons of one fixed seed, which its output says
#   tests/e2e/soak.sh --seed S [--logon K]   the logons of seed S again, or its logon K alone ("K,L": several)
set -euo pipefail
cd "$(dirname "$0")/../.."
full=100
quick=10
# ./test draws the same logons every time, so that its result can be repeated; new seeds are the full
# soak's work.
quick_seed=59669741
export BRANTOR_SOAK_LOGONS=$full
while [ $# -gt 0 ]; do
    case "$1" in
    --logons) BRANTOR_SOAK_LOGONS=$2; shift 2 ;;
    --quick)
        BRANTOR_SOAK_LOGONS=$quick
        export BRANTOR_SOAK_SEED=${BRANTOR_SOAK_SEED:-$quick_seed}
        export BRANTOR_SOAK_NOTE="./test runs $quick of the soak's $full logons, of seed $BRANTOR_SOAK_SEED, to stay near 10 minutes; tests/e2e/soak.sh runs all $full from a new seed"
        shift ;;
    --seed) export BRANTOR_SOAK_SEED=$2; shift 2 ;;
    --logon) export BRANTOR_SOAK_ONLY=$2; shift 2 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
exec tests/e2e/run.sh soak_test
