#!/usr/bin/env bash
# trelm --screenshot under xvfb-run (a real X server, not the offscreen platform): the window
# opens the scene, waits for its render and writes a PNG. Without xvfb-run the test is skipped
# (exit 77) on a developer's machine and fails under CI.
set -euo pipefail
trelm=$1 scene=$2 out=$3
if ! command -v xvfb-run > /dev/null; then
    echo "xvfb-run is missing (scripts/setup.sh installs it)"
    [ "${CI:-}" = "true" ] && exit 1 || exit 77
fi
rm -f "$out"
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1600x1000x24" \
    "$trelm" "$scene" --screenshot "$out" --preview-size 160 --panel Floor
magic=$(head -c 8 "$out" | od -An -tx1 | tr -d ' \n')
[ "$magic" = "89504e470d0a1a0a" ] || { echo "$out is not a PNG"; exit 1; }
echo "screenshot written: $out"
