#!/bin/bash
# End-to-end runs of installer.exe under Wine, set to Windows NT 4.0, in
# virtual X servers, answered with xdotool, each beside a run of the host
# program on winsim. The program is tests/wine/run_wine.py; its scenarios
# are the table in tests/wine/scenarios.py (docs/wine-runs.md).
#
# Usage: scripts/run-wine-tests.sh [--package DIR] [--package2 DIR [--package2-host BUILD]]
#                                  [--out DIR] [--jobs N] [--keep] [SCENARIO...]
#   (--help lists the options and the scenarios)
# Exit status: 0 when every check passed, 1 otherwise, 2 on a usage or
# environment error.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/wine/run_wine.py" "$@"
