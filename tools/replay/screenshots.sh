#!/usr/bin/env bash
# Flies the default mission with a replay page and takes the documentation's
# screenshots of it in headless chromium: the start, just after the trunk
# jettison, the touchdown and the landing zone from above (docs/replay_*.png).
#
#   tools/replay/screenshots.sh [path/to/ostrel1-sim]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
sim="${1:-$here/build/ostrel1-sim}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$sim" fly --quiet --replay "$work/default.html"
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
shot() {  # moment hash, output
  rm -rf "$work/profile"
  chromium --headless "${sandbox[@]}" --use-angle=swiftshader --enable-unsafe-swiftshader \
    --disable-background-networking --disable-component-update --disable-sync --no-first-run \
    --user-data-dir="$work/profile" --window-size=1280,800 --screenshot="$2" \
    "file://$work/default.html#$1" >/dev/null 2>&1
  echo "$2"
}
shot "t=start&dist=15&el=0.25&az=0.9" "$here/docs/replay_start.png"
shot "t=trunk+3&dist=16&el=0.15&az=2.2" "$here/docs/replay_trunk.png"
shot "t=touchdown&dist=14&el=0.3&az=0.7" "$here/docs/replay_touchdown.png"
shot "t=touchdown&view=landing" "$here/docs/replay_landing_zone.png"
ls -l "$work/default.html" | awk '{print "default mission page: " $5 " bytes"}'
