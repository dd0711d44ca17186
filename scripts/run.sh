#!/usr/bin/env bash
# Builds everything (scripts/setup.sh), starts the module simulator on the port
# the program will open, runs the program, and stops the simulator when the
# window closes.
#   TQ_USE_XVFB=1   run under xvfb-run when there is no display
#   BUILD_DIR=dir   build and run in dir instead of ./build
#
#   scripts/run.sh --logger
# the second default: tq7140k-logger without a window on three simulated
# modules on one line (tq7140k-sim --stations 2,5,9), with a configuration
# written for the run ($BUILD_DIR/logger-demo.conf) and a private mosquitto
# broker on 127.0.0.1 when mosquitto is installed; no display needed. The
# logs are $BUILD_DIR/oven.txt, kiln.txt and dryer.txt. Ctrl-C stops all.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR

# ---- The logger on a simulated bus (--logger) ---------------------------
if [ "${1:-}" = "--logger" ]; then
  scripts/setup.sh

  PORT_FILE=$(mktemp)
  WORK=$(mktemp -d)
  SIM_PID=
  BROKER_PID=
  LOGGER_PID=
  stop_all() {
    for pid in "$LOGGER_PID" "$SIM_PID" "$BROKER_PID"; do
      if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
      fi
    done
    rm -rf "$PORT_FILE" "$WORK"
  }
  trap stop_all EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # The simulator's console reads the terminal when there is one: "use 9" then
  # "fault noreply" silences the dryer; "fault vanish" / "fault back" pulls the
  # adapter and plugs it in again. Its frames go to a file, the logger's
  # messages to the terminal.
  if [ -t 0 ]; then
    "$BUILD_DIR/tq7140k-sim" --dir "$BUILD_DIR" --port 5 --stations 2,5,9 --port-file "$PORT_FILE" \
      > "$WORK/sim.out" <&0 &
  else
    "$BUILD_DIR/tq7140k-sim" --dir "$BUILD_DIR" --port 5 --stations 2,5,9 --port-file "$PORT_FILE" \
      > "$WORK/sim.out" </dev/null &
  fi
  SIM_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$PORT_FILE" ] && break
    kill -0 "$SIM_PID" 2>/dev/null || { cat "$WORK/sim.out" >&2; echo "The simulator did not start." >&2; exit 1; }
    sleep 0.1
  done
  SIM_PORT=$(tr -dc '0-9' < "$PORT_FILE")
  [ -n "$SIM_PORT" ] || { echo "The simulator did not link a port within 10 s." >&2; exit 1; }

  MQTT=""
  if command -v mosquitto >/dev/null; then
    MQTT_PORT=18830
    while (exec 3<>"/dev/tcp/127.0.0.1/$MQTT_PORT") 2>/dev/null; do MQTT_PORT=$((MQTT_PORT + 1)); done
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$MQTT_PORT" > "$WORK/mosquitto.conf"
    mosquitto -c "$WORK/mosquitto.conf" > "$WORK/mosquitto.log" 2>&1 &
    BROKER_PID=$!
    MQTT=$(printf '[mqtt]\nhost=127.0.0.1\nport=%s\nprefix=tq7140k\n' "$MQTT_PORT")
  fi

  CONF="$BUILD_DIR/logger-demo.conf"
  cat > "$CONF" <<CONF
; Written by scripts/run.sh --logger for this run.
[bus]
port=COM$SIM_PORT
baud=19200

[module/oven]
station=2
poll_ms=1000
log_s=3

[module/kiln]
station=5
poll_ms=1000
log_s=3

[module/dryer]
station=9
poll_ms=1000
log_s=3

$MQTT
CONF
  "$BUILD_DIR/tq7140k-logger" --config "$CONF" --check
  echo
  echo "Logs: $BUILD_DIR/oven.txt, kiln.txt, dryer.txt."
  if [ -n "$MQTT" ]; then
    echo "Readings: mosquitto_sub -h 127.0.0.1 -p $MQTT_PORT -t 'tq7140k/#' -v"
  else
    echo "mosquitto is not installed: nothing is published."
  fi
  echo "Ctrl-C stops the logger, the simulator and the broker."
  echo
  "$BUILD_DIR/tq7140k-logger" --config "$CONF" &
  LOGGER_PID=$!
  status=0
  wait "$LOGGER_PID" || status=$?
  LOGGER_PID=
  exit "$status"
fi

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
