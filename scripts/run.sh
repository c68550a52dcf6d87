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

if [ ! -x "$bin/veyra-backend" ]; then
  echo "[run] the backend is not built: $bin/veyra-backend is missing" >&2
  exit 1
fi
extra=()
[ -n "${VEYRA_UPSTREAMS:-}" ] && extra+=(--upstreams "$VEYRA_UPSTREAMS")
"$bin/veyra-backend" --listen "$listen" --data-dir "$data" "${extra[@]}" &
backend_pid=$!
healthy=""
for _ in $(seq 1 100); do
  if curl -fsS "http://$listen/api/v1/health" >/dev/null 2>&1; then healthy=1; break; fi
  kill -0 "$backend_pid" 2>/dev/null || break  # it exited: no use waiting
  sleep 0.1
done
if [ -z "$healthy" ]; then
  echo "[run] the backend did not answer http://$listen/api/v1/health; see its output above" >&2
  exit 1
fi
echo "[run] backend on http://$listen (data in $data)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[run] no display found: start a desktop session, or use: xvfb-run -a make run" >&2
  exit 1
fi
"$bin/veyra"
