#!/usr/bin/env bash
# Runs a command inside a private X11 desktop of its own: a session bus (dbus-run-session), Xvfb
# and the openbox window manager, all stopped when the command ends. The real-desktop tests run
# in it: scripts/linux_session.sh ctest --test-dir build -L linux
set -euo pipefail

if [ -z "${QM_LINUX_SESSION:-}" ]; then
  exec dbus-run-session -- env QM_LINUX_SESSION=1 "$0" "$@"
fi

unset WAYLAND_DISPLAY
fd_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$fd_file" 2>/dev/null &
xvfb_pid=$!
openbox_pid=
cleanup() {
  if [ -n "$openbox_pid" ]; then kill "$openbox_pid" 2>/dev/null || true; fi
  kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$fd_file"
}
trap cleanup EXIT
for _ in $(seq 1 200); do
  if [ -s "$fd_file" ]; then break; fi
  sleep 0.05
done
if [ ! -s "$fd_file" ]; then
  echo "linux_session: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$fd_file")"
# GTK applications start the accessibility bus themselves once asked to.
export GTK_MODULES="${GTK_MODULES:-}" NO_AT_BRIDGE=0 GTK_A11Y=atspi
openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
# The tests wait for the window manager themselves (its EWMH check window), with a deadline.
"$@"
