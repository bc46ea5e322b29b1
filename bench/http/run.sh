#!/usr/bin/env bash
# Load run over loopback with wrk: "/status" and the empty-body error path of a JSON report
# route. Prints requests per second and latency percentiles. Needs a release build
# (scripts/build release). Usage: bench/http/run.sh [seconds] [connections]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-10}
conns=${2:-32}
bin=$here/build/release/src/report_server
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo "{\"app\":{\"port\":\"$port\"}}" > "$work/config.json"
(cd "$work" && exec "$bin" >/dev/null 2>&1) &
pid=$!
for _ in $(seq 100); do curl -s "localhost:$port/status" >/dev/null && break; sleep 0.1; done

cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = ""
LUA
echo "== GET /status"
wrk -t2 -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$port/status" | grep -E 'Requests/sec|50%|99%|Latency'
echo "== POST /word_report_json, empty body (error envelope)"
wrk -t2 -c"$conns" -d"${secs}s" --latency -s "$work/post.lua" "http://127.0.0.1:$port/word_report_json" \
  | grep -E 'Requests/sec|50%|99%|Latency|Non-2xx'
