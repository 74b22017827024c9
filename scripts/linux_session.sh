#!/usr/bin/env bash
# Runs a command inside a private X11 desktop of its own: a session bus (dbus-run-session), Xvfb
# and the openbox window manager, all stopped when the command ends. The real-desktop tests run
# in it: scripts/linux_session.sh ctest --test-dir build -L linux
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${QM_LINUX_SESSION:-}" ]; then
  exec dbus-run-session -- env QM_LINUX_SESSION=1 "$0" "$@"
fi

unset WAYLAND_DISPLAY DISPLAY
source scripts/xvfb.sh
ensure_display
# GTK applications start the accessibility bus themselves once asked to.
export NO_AT_BRIDGE=0 GTK_A11Y=atspi
openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
trap 'kill "$openbox_pid" "$QM_XVFB_PID" 2>/dev/null || true' EXIT
# The tests wait for the window manager themselves (its EWMH check window), with a deadline.
"$@"
