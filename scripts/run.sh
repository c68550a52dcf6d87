#!/usr/bin/env bash
# Starts the vendor backend on its embedded database, then the desktop window.
# The backend stops when the window closes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
bin="$here/$build/bin"
data="${VEYRA_DATA_DIR:-$HOME/.local/share/veyra-backend}"
listen="${VEYRA_LISTEN:-127.0.0.1:8787}"
mkdir -p "$data"

backend_pid=""
cleanup() { [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -x "$bin/veyra-backend" ]; then
  extra=()
  [ -n "${VEYRA_UPSTREAMS:-}" ] && extra+=(--upstreams "$VEYRA_UPSTREAMS")
  "$bin/veyra-backend" --listen "$listen" --data-dir "$data" "${extra[@]}" &
  backend_pid=$!
  for _ in $(seq 1 50); do
    curl -fsS "http://$listen/api/v1/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  echo "[run] backend on http://$listen (data in $data)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[run] no display found: start a desktop session, or use: xvfb-run -a make run" >&2
  exit 1
fi
"$bin/veyra"
