#!/usr/bin/env bash
# Runs the end-to-end tests in a virtual display with a window manager and a private
# D-Bus session. TOLVI_BUILD_DIR names the build whose tolvi and orvak-runtime are tested.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
  status=0
  node --test --test-concurrency=1 "$@" tests/ || status=$?
  kill $wm 2>/dev/null || true
  exit $status
' run-e2e "$@"
