# shellcheck shell=bash
# Sourced by the bench scripts, from the repository's root: the build, the bench image, free
# ports, waits with deadlines, the processes to end on exit, and the figures for bench/run.

bench_image=build-bench/image

# With BENCH_OUT set, the figures also go there as "key value" lines, for bench/run.
record() { [ -z "${BENCH_OUT:-}" ] || echo "$1 $2" >>"$BENCH_OUT"; }

port_is_free() { ! ss -Htan "sport = :$1" | grep -q .; }

# Below the ephemeral range: a client polling a port there can connect to itself.
free_port() {
    local port
    while :; do
        port=$(shuf -i 20000-29999 -n 1)
        if port_is_free "$port"; then
            echo "$port"
            return
        fi
    done
}

# The processes started with `start`, ended by `stop_all` (each script's EXIT trap).
started=()

# start LOG COMMAND...: runs COMMAND in the background, its output in LOG; its pid in $pid.
start() {
    local log=$1
    shift
    # Emptied here, not by the background shell, so that no wait can read an earlier run's log.
    : >"$log"
    "$@" >>"$log" 2>&1 &
    pid=$!
    started+=("$pid")
}

# stop PID: SIGTERM, then SIGKILL after 5 s.
stop() {
    local target=$1 deadline=$((SECONDS + 5))
    kill "$target" 2>/dev/null || return 0
    while kill -0 "$target" 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            kill -KILL "$target" 2>/dev/null || true
            break
        fi
        sleep 0.02
    done
    wait "$target" 2>/dev/null || true
}

stop_all() {
    local target
    for target in "${started[@]}"; do stop "$target"; done
    started=()
}

# wait_for_line LOG PATTERN PID [SECONDS]: until LOG holds PATTERN (a fixed string); fails with
# the log when PID ends first or the deadline (default 30 s) passes.
wait_for_line() {
    local log=$1 pattern=$2 target=$3 deadline=$((SECONDS + ${4:-30}))
    until grep -qF -- "$pattern" "$log"; do
        if ! kill -0 "$target" 2>/dev/null; then
            echo "process $target ended before its log showed '$pattern':" >&2
            cat "$log" >&2
            return 1
        fi
        if ((SECONDS >= deadline)); then
            echo "no '$pattern' in the log within ${4:-30} s:" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.02
    done
}

# The URL of a headless host, from its documented line main::headless::<url>.
headless_url() { grep -o 'main::headless::[^ ]*' "$1" | head -1 | sed 's/^main::headless:://'; }
headless_port() { headless_url "$1" | sed 's|^[a-z]*://[^:/]*:\([0-9]*\).*|\1|'; }

# The embedded image of the bench build: this repository's image with, first in its catalogue,
# the application "bench": the default application's front end folder and services on a fixed
# port (a free one, kept while it stays free, so that the image is rebuilt only when needed).
prepare_image() {
    local port catalogue
    # cp -a keeps the times, so that an unchanged image is not embedded again.
    if ! diff -rq --exclude=applications.json image "$bench_image" >/dev/null 2>&1; then
        rm -rf "$bench_image"
        cp -a image "$bench_image"
    fi
    port=$(cat build-bench/bench-port 2>/dev/null || true)
    if [ -z "$port" ] || ! port_is_free "$port"; then port=$(free_port); fi
    echo "$port" >build-bench/bench-port
    local bench='{"id": "bench", "fileSystem": "applications/desktop", "appHome": "/frontend/index.html",'
    bench+=' "services": ["fileManager", "printManager", "printJobManager", "appService", "databaseManager"],'
    bench+=" \"serverPort\": $port},"
    catalogue=$(sed "0,/\[/s||[$bench|" image/applications.json)
    if [ "$catalogue" != "$(cat "$bench_image/applications.json")" ]; then
        printf '%s\n' "$catalogue" >"$bench_image/applications.json"
    fi
}
bench_port() { cat build-bench/bench-port; }

# Installs what is missing and builds every target of the bench build (the preset "bench":
# Release, the bench programs and anchors, the bench image embedded), at most two jobs at a time.
bench_build() {
    scripts/install-deps --tests >&2
    local missing=()
    command -v wrk >/dev/null || missing+=(wrk)
    command -v nginx >/dev/null || missing+=(nginx-light)
    command -v curl >/dev/null || missing+=(curl)
    command -v Xvfb >/dev/null || missing+=(xvfb)
    if ((${#missing[@]})); then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    mkdir -p build-bench
    prepare_image
    if ! cmake --preset bench -DTAVIRO_IMAGE_DIR="$PWD/$bench_image" >build-bench/build.log 2>&1 ||
        ! cmake --build --preset bench -j2 >>build-bench/build.log 2>&1; then
        tail -40 build-bench/build.log >&2
        return 1
    fi
}
