# Sourced by scripts that need the document-store emulator: start_firestore_emulator runs one in its
# own process group on a free loopback port with a fresh project id, exports its address as
# QM_FIRESTORE_EMULATOR (host:port) and the project as QM_FIRESTORE_EMULATOR_PROJECT, and stops the
# whole group when the script exits (the launcher alone would leave its Java process behind).
# Call it after anything else that sets an EXIT trap of its own.

firestore_emulator_launcher() {
  if command -v cloud_firestore_emulator >/dev/null 2>&1; then
    command -v cloud_firestore_emulator
    return
  fi
  dpkg -L google-cloud-cli-firestore-emulator 2>/dev/null | grep -m1 '/cloud_firestore_emulator$'
}

stop_firestore_emulator() {
  if [ -n "${QM_FIRESTORE_EMULATOR_PGID:-}" ]; then
    kill -- "-$QM_FIRESTORE_EMULATOR_PGID" 2>/dev/null || true
    QM_FIRESTORE_EMULATOR_PGID=
  fi
}

start_firestore_emulator() {
  local launcher port log
  launcher=$(firestore_emulator_launcher)
  if [ -z "$launcher" ]; then
    echo "Firestore emulator not found (package google-cloud-cli-firestore-emulator)" >&2
    return 1
  fi
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  QM_FIRESTORE_EMULATOR_PROJECT="quillmate-test-$(date +%s)-$$"
  log=$(mktemp)
  setsid "$launcher" start --host=127.0.0.1 --port="$port" --project_id="$QM_FIRESTORE_EMULATOR_PROJECT" \
    >"$log" 2>&1 &
  QM_FIRESTORE_EMULATOR_PGID=$!
  local previous
  previous=$(trap -p EXIT | sed -E "s/^trap -- '(.*)' EXIT$/\1/")
  trap "stop_firestore_emulator${previous:+; $previous}" EXIT
  for _ in $(seq 1 300); do
    if curl -sf "http://127.0.0.1:$port/" >/dev/null 2>&1; then
      # One request through the document path warms the emulator up before tests time it.
      curl -s -H "Authorization: Bearer owner" \
        "http://127.0.0.1:$port/v1/projects/$QM_FIRESTORE_EMULATOR_PROJECT/databases/(default)/documents/warm/up" \
        >/dev/null 2>&1 || true
      export QM_FIRESTORE_EMULATOR="127.0.0.1:$port" QM_FIRESTORE_EMULATOR_PROJECT
      rm -f "$log"
      return 0
    fi
    if ! kill -0 "$QM_FIRESTORE_EMULATOR_PGID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "Firestore emulator did not start:" >&2
  cat "$log" >&2
  rm -f "$log"
  stop_firestore_emulator
  return 1
}
