#!/usr/bin/env bash
# Writes a PNG of one of the program's windows with sample data: screenshot.sh about|first-run|import|import-merge|triggers|triggers-gate|pin-setup|pin-change|pin-reset|pin-reset-tray|update-OUTCOME OUT.png
# (OUTCOME: blocked, rollback, force, available, maintenance, none)
# QM_SCREENSHOT_THEME=light|dark picks the theme.
# Starts Xvfb when there is no display. Debian's DejaVu Sans stands in for the Windows fonts the
# theme looks for, so the picture shows the look rather than the fallback font.
set -euo pipefail
if [ $# -ne 2 ]; then echo "usage: $0 about|first-run|import|import-merge|triggers|triggers-gate|pin-setup|pin-change|pin-reset|pin-reset-tray|update-OUTCOME OUT.png" >&2; exit 2; fi
window=$1
out=$(realpath -m "$2")
cd "$(dirname "$0")/.."
build_dir=${QM_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target quillmate_screenshot >/dev/null

source scripts/xvfb.sh
ensure_display

fonts_root=$(mktemp -d)
trap 'rm -rf "$fonts_root"; kill "${QM_XVFB_PID:-}" 2>/dev/null || true' EXIT
mkdir -p "$fonts_root/Fonts"
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ -f "$dejavu" ]; then
  cp "$dejavu" "$fonts_root/Fonts/SegUIVar.ttf"
  cp "$dejavu" "$fonts_root/Fonts/segoeui.ttf"
fi
export WINDIR=$fonts_root
export APPDATA=$fonts_root/appdata
"$build_dir/quillmate_screenshot" "$window" "$out"
