#!/usr/bin/env bash
# Installs what is missing, builds, and runs the workstation on simulated lines:
# tavolin-sim plays units 1-3 on COM1 and unit 7 on COM2 behind pseudo-terminals, in a sample
# data folder with objects, event rules and two accounts. Under Xvfb when there is no
# display.
#   scripts/run.sh                  data folder build/demo (made on the first run)
#   BUILD_DIR=... DEMO_DIR=... scripts/run.sh
#   TAVOLIN_DEMO_PASSWORD=...       password of the sample administrator "admin" (first run)
#   TAVOLIN_MQTT_PORT=1883          also a local mosquitto broker on 127.0.0.1:PORT, and the
#                                   data folder's Tavolin_mqtt.ini naming it when it has none
#   TAVOLIN_MODBUS_PORT=1502        the data folder's Tavolin_modbus.ini, when it has none: the
#                                   workstation's Modbus server on 127.0.0.1:PORT
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
demo_dir="${DEMO_DIR:-$build_dir/demo}"
admin_password="${TAVOLIN_DEMO_PASSWORD:-demo-admin}"
operator_password="demo-oper"

scripts/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j2 --target tavolin tavolin-sim tavolin-cli
tavolin="$PWD/$build_dir/gui/tavolin"
sim="$PWD/$build_dir/sim/tavolin-sim"
cli="$PWD/$build_dir/cli/tavolin-cli"

if [ ! -e "$demo_dir/ObjectsConfig.dat" ]; then
    scripts/make-demo.sh "$demo_dir" "$cli" "$admin_password" "$operator_password"
fi

# The simulator publishes dev/COM1 and dev/COM2 and names them in Tavolin_01.ports.
sim_out="$demo_dir/sim.out"
"$sim" --scenario "$demo_dir/scenario.json" --workdir "$demo_dir" \
    --control "$demo_dir/sim.control" --log "$demo_dir/frames.jsonl" >"$sim_out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^ready' "$sim_out" && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_out" >&2; exit 1; }
    sleep 0.1
done
grep -q '^ready' "$sim_out" || { echo "tavolin-sim did not come up" >&2; exit 1; }

pids=("$sim_pid")
trap 'kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null || true' EXIT
if [ -n "${TAVOLIN_MQTT_PORT:-}" ]; then
    # Loopback only and anonymous: a broker for trying the publishing out, not for a site.
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' \
        "$TAVOLIN_MQTT_PORT" >"$demo_dir/mosquitto.conf"
    mosquitto -c "$demo_dir/mosquitto.conf" >"$demo_dir/mosquitto.out" 2>&1 &
    pids+=($!)
    if [ ! -e "$demo_dir/Tavolin_mqtt.ini" ]; then
        printf '[broker]\nhost=127.0.0.1\nport=%s\nclient_id=tavolin-demo\n[publish]\ntopic_prefix=tavolin\n' \
            "$TAVOLIN_MQTT_PORT" >"$demo_dir/Tavolin_mqtt.ini"
    fi
    echo "MQTT broker on 127.0.0.1:$TAVOLIN_MQTT_PORT; watch it with: mosquitto_sub -h 127.0.0.1 -p $TAVOLIN_MQTT_PORT -v -t 'tavolin/#'"
fi

if [ -n "${TAVOLIN_MODBUS_PORT:-}" ]; then
    if [ ! -e "$demo_dir/Tavolin_modbus.ini" ]; then
        printf '[modbus]\nlisten=127.0.0.1\nport=%s\nunit_id=1\nallow=127.0.0.1\nmax_connections=8\n' \
            "$TAVOLIN_MODBUS_PORT" >"$demo_dir/Tavolin_modbus.ini"
    fi
    echo "Modbus server on 127.0.0.1:$TAVOLIN_MODBUS_PORT once logged in; read it with: mbpoll -m tcp -a 1 -t 3 -r 1 -c 20 -p $TAVOLIN_MODBUS_PORT 127.0.0.1"
fi

echo "Data folder: $demo_dir (accounts: admin / $admin_password, oper / $operator_password)"
data_folder=$(cd "$demo_dir" && pwd)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$tavolin" --dir "$data_folder"
else
    echo "No display: running under Xvfb (Ctrl-C ends it)."
    xvfb-run -a -s "-screen 0 1280x1024x24" "$tavolin" --dir "$data_folder"
fi
