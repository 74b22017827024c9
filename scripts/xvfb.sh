# Sourced by the scripts that open real windows: starts an Xvfb server when there is no display
# and stops it when the script exits.

ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$fd_file" 2>/dev/null &
  QM_XVFB_PID=$!
  trap 'kill "$QM_XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    if [ -s "$fd_file" ]; then break; fi
    sleep 0.05
  done
  if [ ! -s "$fd_file" ]; then
    echo "Xvfb did not start" >&2
    rm -f "$fd_file"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fd_file")"
  rm -f "$fd_file"
}
