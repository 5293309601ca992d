#!/usr/bin/env bash
# Ends the program while a simulated camera's live view runs at its shortest exposure, many
# times, as a lab ends it: by SIGTERM (the desktop's log-out, `kill`) or by File > Exit. Each
# end must leave no sanitizer report and no crash, and exit as the README says (0: nothing
# unsaved was held). The program is the tests' played one (tests/programs/PlayedCorvane.cpp:
# it answers the Connect question and starts the live view itself), so both builds need
# -DCORVANE_BUILD_TESTS=ON.
#
#   bash bench/end_during_live_view.sh BUILD_DIR [COUNT] [MODE] [PARALLEL]
#     MODE: sigterm (default) or exit; COUNT: ends (default 300); PARALLEL: programs at once
#     (default 4). DISPLAY is used when set, else an Xvfb server of its own is started.
# Prints one line per unexpected end and a summary: ends, exit codes, sanitizer reports, crashes.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=$(readlink -f "${1:-build}")
count=${2:-300}
mode=${3:-sigterm}
parallel=${4:-4}
program="$build/tests/corvane_played"
[ -x "$program" ] || { echo "end_during_live_view.sh: $program not found (build with tests)" >&2; exit 2; }
work=$(mktemp -d /tmp/corvane_end_trials.XXXXXX)
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 140); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        sleep 1
        break
    done
fi
unset QT_QPA_PLATFORM
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/bench/lsan-display-suppressions.txt}"

one() { # index
    local i=$1 dir="$work/$1" pid rc waited delay
    mkdir -p "$dir/home"
    delay=$(( (RANDOM % 400) ))
    if [ "$mode" = exit ]; then
        HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" CORVANE_PLAYED_LIVE_VIEW=SimulatedCamera \
            CORVANE_PLAYED_EXIT_AFTER_MS=$delay \
            timeout -s KILL 120 "$program" "--conffile=$here/Devices/SimulatedCamera.xml" "--logfile=$dir/log.txt" \
            >"$dir/out.txt" 2>"$dir/err.txt" &
        pid=$!
    else
        HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" CORVANE_PLAYED_LIVE_VIEW=SimulatedCamera \
            timeout -s KILL 120 "$program" "--conffile=$here/Devices/SimulatedCamera.xml" "--logfile=$dir/log.txt" \
            >"$dir/out.txt" 2>"$dir/err.txt" &
        pid=$!
        waited=0
        while ! grep -qs "Played: live view runs." "$dir/log.txt"; do
            sleep 0.05; waited=$((waited + 1))
            if [ $waited -gt 1200 ] || ! kill -0 $pid 2>/dev/null; then break; fi
        done
        sleep "$(printf '0.%03d' $delay)"
        # timeout's child is the program: signal the program itself.
        kill -TERM "$(pgrep -P $pid | head -1)" 2>/dev/null || kill -TERM $pid
    fi
    wait $pid; rc=$?
    local live=no
    grep -qs "Played: live view runs." "$dir/log.txt" && live=yes
    local report=no
    grep -qsE "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|SUMMARY: (Address|Undefined)" "$dir/err.txt" && report=yes
    echo "$i rc=$rc live=$live report=$report delay=$delay" >> "$work/results.txt"
    if [ $rc -ne 0 ] || [ $report = yes ] || [ $live = no ]; then
        echo "end $i: exit $rc, live view started: $live, sanitizer report: $report (kept in $dir)"
    else
        rm -rf "$dir"
    fi
}

ends=()
extra=0
[ -n "$xvfb_pid" ] && extra=1
for i in $(seq 1 "$count"); do
    one "$i" &
    ends+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$((parallel + extra))" ]; do sleep 0.1; done
done
wait "${ends[@]}"
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
echo "mode=$mode build=$build ends=$(wc -l < "$work/results.txt")" \
     "exit0=$(grep -c ' rc=0 ' "$work/results.txt")" \
     "live=$(grep -c 'live=yes' "$work/results.txt")" \
     "sanitizer_reports=$(grep -c 'report=yes' "$work/results.txt")" \
     "crashes=$(grep -cE ' rc=(1[3-9][0-9]|1) ' "$work/results.txt")"
echo "exit codes: $(awk '{print $2}' "$work/results.txt" | sort | uniq -c | tr '\n' ' ')"
