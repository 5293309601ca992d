#!/usr/bin/env bash
# Whether the processing start check tells the truth where running out of memory means the
# kernel ends the program: each processing kind run by the real program
# (build/bench/corvane_memory_trials, see its source) inside a memory control group with no
# address-space limit, first once without a limit (the probe: the program's estimate E and the
# run's real peak), then in one fresh process per factor F with the group's limit set, right
# before the run's worker starts, to the group's usage + F x E. A process the kernel ends
# (SIGKILL, the group's oom_kill count grown) is "KILLED": on a desktop that is the program
# gone with every unsaved cube. With E right, the check (E and max(64 MiB, E/20) must fit in
# what it reads) refuses at the small factors and the work completes at the large ones.
#
#   sudo bash bench/memory_trials.sh [BUILD_DIR]       (root; BUILD_DIR defaults to build)
#
# The build needs the bench programs: cmake -DCORVANE_BUILD_BENCH=ON, target
# corvane_memory_trials. Settings through the environment:
#   TRIALS_KINDS="gaussian unary ..."   kinds (default: all, corvane_memory_trials --list-kinds;
#                             acq-node-arithmetic acquires with the simulated 640 x 512 camera:
#                             it runs at the 640 x 512 shapes only)
#   TRIALS_SHAPES="334x640x512 40x2048x2048"   planes x width x height, unsigned 16-bit
#   TRIALS_FACTORS="1.0 1.01 1.05 1.2 1.5"
#   TRIALS_EDGE=1             one more trial at the tightest limit the check admits: usage + E +
#                             max(64 MiB, E/20) + 4 MiB (factor shown in the "edge" column); with
#                             E honest the run completes there, an estimate short of the real peak
#                             by more than the margin is KILLED there. 0: none
#   TRIALS_TIMEOUT=300        seconds a trial may take before it is ended (its own bound: it
#                             stops waiting then; the script kills it 60 s later)
#   TRIALS_PROBE_CAP_MIB=8192 the group's limit during the probe and between trials, so that
#                             no run takes the machine's memory from its other users; 0: none
#   TRIALS_OUTPUT_TYPE=0..3   the output type chosen in every dialog (default: the dialogs')
#   TRIALS_DATA=/var/tmp/corvane_trials   where the cube files (made outside the group, kept for
#                             the next run, their pages cached as a lab's are) and the log of
#                             every trial go
#   TRIALS_CACHE=outside      where the cube files' cached pages are charged before each run:
#                             "outside" the group (read again from here after the kernel was told
#                             to drop them: no run is saved by the kernel reclaiming them, the
#                             limit holds the process alone), or "group" (read inside the group,
#                             as the program's own open leaves them: the group's usage holds
#                             them, and so does what the program counts as available)
#   TRIALS_GROUP_LIMIT_MIB=   a fixed limit of the group for the probe, instead of the cap (with
#                             TRIALS_FACTORS="" and TRIALS_EDGE=0: one run at that limit)
# Prints one table: kind, shape, E, the probe's real peak growth (resident) and the group's
# peak, then for each factor refused / completed / failed (out of memory after the start) /
# KILLED / timeout / error. The full line of every trial goes to the log.

set -u

BUILD=${1:-build}
TOOL=$(readlink -f "$BUILD/bench/corvane_memory_trials" 2>/dev/null || true)
DATA=${TRIALS_DATA:-/var/tmp/corvane_trials}
SHAPES=${TRIALS_SHAPES:-"334x640x512 40x2048x2048"}
FACTORS=${TRIALS_FACTORS-"1.0 1.01 1.05 1.2 1.5"}
TIMEOUT=${TRIALS_TIMEOUT:-300}
PROBE_CAP_MIB=${TRIALS_PROBE_CAP_MIB:-8192}
OUTPUT_TYPE=${TRIALS_OUTPUT_TYPE:-}
EDGE=${TRIALS_EDGE:-1}
CACHE=${TRIALS_CACHE:-outside}
GROUP_LIMIT_MIB=${TRIALS_GROUP_LIMIT_MIB:-}

if [ "$(id -u)" != 0 ]; then
    echo "memory_trials.sh: run as root (it makes a memory control group)" >&2
    exit 2
fi
if [ -z "$TOOL" ] || [ ! -x "$TOOL" ]; then
    echo "memory_trials.sh: $BUILD/bench/corvane_memory_trials not found (build with -DCORVANE_BUILD_BENCH=ON)" >&2
    exit 2
fi
KINDS=${TRIALS_KINDS:-$("$TOOL" --list-kinds)}
mkdir -p "$DATA" || exit 2
LOG="$DATA/trials-$(date +%Y%m%d-%H%M%S).log"

# ---- The control group: the older hierarchy's memory controller, else the unified one ----
if [ -d /sys/fs/cgroup/memory ] && [ -f /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
    V2=0
    GROUP=/sys/fs/cgroup/memory/corvane_trials_$$
    LIMIT_FILE=memory.limit_in_bytes
    UNLIMITED=-1
elif [ -f /sys/fs/cgroup/cgroup.controllers ] && grep -qw memory /sys/fs/cgroup/cgroup.controllers; then
    V2=1
    grep -qw memory /sys/fs/cgroup/cgroup.subtree_control || echo +memory > /sys/fs/cgroup/cgroup.subtree_control
    GROUP=/sys/fs/cgroup/corvane_trials_$$
    LIMIT_FILE=memory.max
    UNLIMITED=max
else
    echo "memory_trials.sh: no memory controller found under /sys/fs/cgroup" >&2
    exit 2
fi
mkdir "$GROUP" || exit 2

oom_kills() {
    if [ "$V2" = 1 ]; then
        awk '$1 == "oom_kill" { print $2 }' "$GROUP/memory.events"
    else
        awk '$1 == "oom_kill" { print $2 }' "$GROUP/memory.oom_control"
    fi
}

# The limit between trials and during the probe: the cap, or none.
open_limit() {
    echo "$UNLIMITED" > "$GROUP/$LIMIT_FILE"
    if [ "$PROBE_CAP_MIB" -gt 0 ]; then
        echo $((PROBE_CAP_MIB * 1024 * 1024)) > "$GROUP/$LIMIT_FILE"
    fi
}

# Ends what is left in the group (only processes this script started are ever put there).
empty_group() {
    local pid tries=0
    while [ -s "$GROUP/cgroup.procs" ] && [ $tries -lt 50 ]; do
        for pid in $(cat "$GROUP/cgroup.procs"); do kill -KILL "$pid" 2>/dev/null; done
        sleep 0.2
        tries=$((tries + 1))
    done
}

cleanup() {
    empty_group
    echo "$UNLIMITED" > "$GROUP/$LIMIT_FILE" 2>/dev/null
    rmdir "$GROUP" 2>/dev/null || echo "memory_trials.sh: could not remove $GROUP" >&2
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The cached pages of a shape's cube files, dropped, then read again outside the group or inside
# it (TRIALS_CACHE): a page stays charged to the group that first read it.
place_cache() { # shape
    local file
    for file in "$DATA"/*_"$1".h5; do
        [ -f "$file" ] || continue
        python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$file"
        if [ "$CACHE" = group ]; then
            sh -c 'echo $$ > "$1" && exec cat "$2"' sh "$GROUP/cgroup.procs" "$file" > /dev/null
        else
            cat "$file" > /dev/null
        fi
    done
}

# One run in a fresh process inside the group: prints its "trial ..." line, or a line of ours
# when it printed none (killed).
run_trial() { # kind planes width height factor|none
    local kind=$1 planes=$2 width=$3 height=$4 factor=$5 out rc before after extra=()
    [ "$factor" != none ] && extra+=(--factor="$factor")
    [ -n "$OUTPUT_TYPE" ] && extra+=(--output-type="$OUTPUT_TYPE")
    open_limit
    place_cache "${planes}x${width}x${height}"
    if [ "$factor" = none ] && [ -n "$GROUP_LIMIT_MIB" ]; then
        echo $((GROUP_LIMIT_MIB * 1024 * 1024)) > "$GROUP/$LIMIT_FILE"
    fi
    before=$(oom_kills)
    out=$(timeout -s KILL $((TIMEOUT + 60)) sh -c 'echo $$ > "$1" && shift && exec "$@"' sh "$GROUP/cgroup.procs" \
        "$TOOL" --kind="$kind" --planes="$planes" --width="$width" --height="$height" --data-dir="$DATA" \
        --group="$GROUP" --timeout="$TIMEOUT" "${extra[@]}" 2>>"$LOG.stderr")
    rc=$?
    empty_group
    after=$(oom_kills)
    local line armed
    line=$(printf '%s\n' "$out" | grep '^trial ' | tail -1)
    armed=$(printf '%s\n' "$out" | grep '^armed ' | tail -1)
    if [ "$after" -gt "$before" ]; then
        line="trial kind=$kind shape=${planes}x${width}x${height} factor=$factor outcome=KILLED exit=$rc oom_kills=$after ${armed#armed } ${line#trial }"
    elif [ -z "$line" ]; then
        line="trial kind=$kind shape=${planes}x${width}x${height} factor=$factor outcome=$([ $rc = 137 ] && echo timeout-killed || echo crashed) exit=$rc"
    fi
    printf '%s\n' "$line" >> "$LOG"
    printf '%s\n' "$line"
}

field() { # line key
    printf '%s\n' "$1" | grep -o " $2=[^ ]*" | head -1 | cut -d= -f2-
}

echo "memory trials: group $GROUP, data $DATA, log $LOG" >&2
TABLE=$(mktemp)
printf '%-20s %-13s %9s %9s %9s' kind shape "E MiB" "peak MiB" "group MiB" > "$TABLE"
for f in $FACTORS; do printf ' %-10s' "x$f" >> "$TABLE"; done
[ "$EDGE" = 1 ] && printf ' %-22s' "edge" >> "$TABLE"
printf '\n' >> "$TABLE"

for shape in $SHAPES; do
    IFS=x read -r planes width height <<< "$shape"
    # The cube files, made here, outside the group: their pages stay cached for the trials, as
    # a lab's opened files are, but are never charged to the group (whichever run made them), so
    # that no run is saved by the kernel reclaiming them: the limit holds the process alone.
    "$TOOL" --make-files --kind=gaussian --planes="$planes" --width="$width" --height="$height" \
        --data-dir="$DATA" >/dev/null 2>>"$LOG.stderr" || { echo "memory_trials.sh: no cube files for $shape" >&2; exit 2; }
    for kind in $KINDS; do
        if [ "${kind#acq-}" != "$kind" ] && [ "${width}x${height}" != 640x512 ]; then
            printf '%-20s %-13s  (acquires 640 x 512 only)\n' "$kind" "$shape" >> "$TABLE"
            continue
        fi
        probe=$(run_trial "$kind" "$planes" "$width" "$height" none)
        estimate=$(field "$probe" estimate_mib)
        growth=$(field "$probe" peak_growth_mib)
        gpeak=$(field "$probe" group_peak_mib)
        poutcome=$(field "$probe" outcome)
        echo "probe $kind $shape: E ${estimate:--} MiB, peak growth ${growth:--} MiB, group peak ${gpeak:--} MiB, $poutcome" >&2
        row=$(printf '%-20s %-13s %9s %9s %9s' "$kind" "$shape" "${estimate:--}" "${growth:--}" "${gpeak:--}")
        if [ "$poutcome" != completed ]; then
            row="$row  (probe: $poutcome)"
            printf '%s\n' "$row" >> "$TABLE"
            continue
        fi
        for f in $FACTORS; do
            result=$(run_trial "$kind" "$planes" "$width" "$height" "$f")
            outcome=$(field "$result" outcome)
            echo "  x$f: $outcome (limit $(field "$result" limit_mib) MiB, group peak $(field "$result" group_peak_mib) MiB)" >&2
            row="$row $(printf ' %-10s' "${outcome:--}")"
        done
        ebytes=$(field "$probe" estimate)
        if [ "$EDGE" = 1 ] && [ -n "$ebytes" ] && [ "$ebytes" -gt 0 ]; then
            margin=$((ebytes / 20 > 64 * 1048576 ? ebytes / 20 : 64 * 1048576))
            f=$(awk -v e="$ebytes" -v m="$margin" 'BEGIN { printf "%.6f", (e + m + 4 * 1048576) / e }')
            result=$(run_trial "$kind" "$planes" "$width" "$height" "$f")
            outcome=$(field "$result" outcome)
            echo "  edge x$f: $outcome (limit $(field "$result" limit_mib) MiB, group peak $(field "$result" group_peak_mib) MiB)" >&2
            row="$row $(printf ' %-22s' "x$(printf '%.3f' "$f") ${outcome:--}")"
        fi
        printf '%s\n' "$row" >> "$TABLE"
    done
done
cat "$TABLE"
rm -f "$TABLE"
echo "every trial's line: $LOG" >&2
