#!/usr/bin/env bash
# Builds everything (scripts/setup.sh), starts the module simulator on the port
# the program will open, runs the program, and stops the simulator when the
# window closes.
#   TQ_USE_XVFB=1   run under xvfb-run when there is no display
#   BUILD_DIR=dir   build and run in dir instead of ./build
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR

LAUNCH=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if [ "${TQ_USE_XVFB:-0}" = "1" ]; then
    echo "No display: running the window under xvfb-run (a virtual X server; nothing is shown on screen)."
    LAUNCH=(xvfb-run -a)
  else
    cat >&2 <<'EOF'
No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot be shown.
Run this from a desktop session (or with ssh -X), or, to run the program anyway
on a virtual X server where nothing is visible:
    TQ_USE_XVFB=1 scripts/run.sh
EOF
    exit 2
  fi
fi

scripts/setup.sh

# The simulator goes where the program will look: the port saved in comm.set
# after the operator once pressed "保存设置", and COM4 (the program's default)
# before that. This script never writes comm.set itself.
PORT=4
if [ -f "$BUILD_DIR/comm.set" ]; then
  saved=$(head -c 32 "$BUILD_DIR/comm.set" | tr -d ' \r\n' | cut -d, -f1)
  if [[ "$saved" =~ ^[0-9]+$ ]] && [ "$saved" -ge 1 ] && [ "$saved" -le 255 ]; then
    PORT=$saved
  fi
fi

# The simulator never takes a real adapter's number: when COM$PORT is taken it
# says so and uses the first free number, which it writes into PORT_FILE.
PORT_FILE=$(mktemp)
# With a terminal the simulator takes its commands from it (type "help");
# otherwise it just answers until it is stopped.
if [ -t 0 ]; then
  "$BUILD_DIR/tq7140k-sim" --dir "$BUILD_DIR" --port "$PORT" --port-file "$PORT_FILE" <&0 &
else
  "$BUILD_DIR/tq7140k-sim" --dir "$BUILD_DIR" --port "$PORT" --port-file "$PORT_FILE" </dev/null &
fi
SIM_PID=$!
APP_PID=
stop_all() {
  # The program is gone already unless this script itself was told to stop.
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    pkill -TERM -P "$APP_PID" 2>/dev/null || true   # the program under xvfb-run
    kill -TERM "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  if kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -f "$PORT_FILE"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq 1 100); do
  [ -s "$PORT_FILE" ] && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    echo "The simulator did not start (see its message above)." >&2
    exit 1
  fi
  sleep 0.1
done
SIM_PORT=$(tr -dc '0-9' < "$PORT_FILE")
if [ -z "$SIM_PORT" ]; then
  echo "The simulator did not link a port in $BUILD_DIR/ports within 10 s." >&2
  exit 1
fi
if [ "$SIM_PORT" = "$PORT" ]; then
  echo "Simulated TQ7140K on COM$PORT (station 2). Close the window to stop both."
else
  cat <<EOF
COM$PORT is taken by a real device here, so the simulated TQ7140K (station 2) is on COM$SIM_PORT.
In the window, pick "COM$SIM_PORT" in 串口号 (and press 保存设置 to keep it).
Close the window to stop both.
EOF
fi

# In the background so that a signal to this script is handled at once.
"${LAUNCH[@]}" "$BUILD_DIR/tq7140k" &
APP_PID=$!
status=0
wait "$APP_PID" || status=$?
APP_PID=
exit "$status"
