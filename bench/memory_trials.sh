#!/usr/bin/env bash
# Whether the start checks tell the truth where running out of memory means the kernel ends
# the program: each kind of work run by the real program (build/bench/corvane_memory_trials, see
# its source) inside a memory control group with no address-space limit, one fresh process per
# trial. A process the kernel ends (SIGKILL, the group's oom_kill count grown) is "KILLED": on a
# desktop that is the program gone with every unsaved cube. With the check right (the work and
# max(64 MiB, a twentieth of it) must fit in what it reads), work that cannot fit is refused at
# once and the rest completes.
#  - Processing kinds (gaussian ... acq-node-arithmetic): first once without a limit (the
#    probe: the program's estimate E and the run's real peak), then one process per factor F
#    with the group's limit set, right before the run's worker starts, to usage + F x E.
#  - Room kinds (corvane_memory_trials --room-kinds): the group's room (its limit less its
#    usage) set right before the command, one process per room of TRIALS_ROOMS_MIB:
#      acq-stepped    the shipped simulated imager (Devices/SimulatedImager.xml, connected
#                     through System > Connect...), its stepped hyperspectral acquisition (a
#                     sequence node) over 450-750 nm in (planes - 1) steps: 601 planes = 0.5 nm
#      acq-fast       the same imager's fast acquisition (the filter sweeps, the camera streams)
#      open-h5        File > Open of the HDF5 cube of the shape
#      open-fits-gz   File > Open of the cube written as FITS by the program's writer, then
#                     compressed by /bin/gzip under a name still ending in ".fits"
#    E, worked out by the tool, is the acquired or opened cube's pixels (planes x width x
#    height x 2; an acquisition's planes are those of its plan as the imager widens it to cover
#    the filter's gradient across the detector: 601 asked make 667; for the compressed file,
#    the file uncompressed); an open also tells what its own check counted ("admitted"), and a
#    refusal's box gives the program's own figure. open-h5 is the session's first HDF5 open:
#    its file check's children (corvane-probe) start in the group, after the room is set.
#  - Beside kinds (corvane_memory_trials --beside-kinds): a second work started while a first
#    one runs, one process per room of TRIALS_BESIDE_ROOMS, at shapes "FIRST+SECOND" (the first
#    work's planes x width x height, then the second's):
#      acq-stepped+open-h5   Run of the stepped acquisition, then File > Open of the HDF5 cube
#      acq-fast+open-h5      the same with the fast acquisition
#      acq-stepped+gaussian  the cube opened before the run, its Gaussian started during it
#      gaussian+acq-stepped  a Gaussian running (mask 1001, several seconds), Run during it
#      open-h5+acq-stepped   File > Open of the HDF5 cube (about 2 s at 600x1024x1024),
#                            Run of the stepped acquisition during it
#      open-fits-gz+acq-stepped  the same with the gzip-compressed FITS cube
#      normalization+gaussian    a Normalization running (its flat field, of its shape, and two
#                            darks opened before), a Gaussian of another cube opened before
#      normalization+acq-stepped the same, Run of the stepped acquisition during it
#      gaussian+gaussian     a Gaussian running (mask 1001), a Gaussian of another cube
#      open-fits-gz+gaussian File > Open of the gzip-compressed FITS cube, a Gaussian of a cube
#                            opened before started during it
#      open-h5+gaussian      the same with the HDF5 cube (TRIALS_H5_STORAGE=deflate: stored as
#                            deflated plane chunks)
#    The second starts 5 s after Run (1 s after a processing's start, 0.3 s after the open's
#    command; TRIALS_BESIDE_AFTER_MS), if the first still runs then: the line tells where the first stood ("counted":
#    running and in the program's account, its rest the "rest1" figure; "uncounted": running,
#    not in it yet, an open still in its file check; "finishing"; "ended": the second was not
#    started). The room is set right before the first work (before Run or File > Open; as the
#    Gaussian's worker starts) from what each work needs: an acquisition's as the program counts
#    it (worked out by the tool: planes and the camera's frames in flight), a Gaussian's own
#    estimate when it runs first, and for an open (first or second) and a Gaussian run second
#    what it counted in a run alone with no room set, made once per kind and shape (an open's
#    "admitted", a Gaussian's estimate). A refusal of the second work that says it can be
#    started again when that run has ended is taken at its word: with both ended, the second is
#    started once more ("retry" column). Each work's outcome: refused (its box, the text) /
#    completed / failed / not-started (the first had ended) / KILLED (the process ended by
#    the kernel: the group's oom_kill count grew without the tool's line; the row below it
#    gives the second work's start, the last figures the tool told, and what the kernel's log
#    says of the kill: the process that asked for the page, the one ended, the group's usage
#    and limit).
# A process the kernel ends while the tool lives (the HDF5 file check's children) is no KILLED
# run: the tool's line says helper_kills=N (and "helper-ended" where the work did not complete),
# with the kernel's figures; every kill's full report goes to the log's ".oom" file, and the
# figures the tool tells as a trial goes ("armed", "second-start", "tick") to its ".ticks" file.
#
#   sudo bash bench/memory_trials.sh [BUILD_DIR]       (root; BUILD_DIR defaults to build)
#
# The build needs the bench programs: cmake -DCORVANE_BUILD_BENCH=ON, targets
# corvane_memory_trials, corvane, corvane-probe, corvane_camera_virtualcam. E.g. the
# acquisitions and opens:
#   TRIALS_KINDS="acq-stepped acq-fast open-fits-gz@10x4096x4096 open-h5@10x4096x4096" \
#   TRIALS_SHAPES="601x640x512 10x4096x4096" sudo -E bash bench/memory_trials.sh build
# the first HDF5 open in small rooms, and work started beside a running work:
#   TRIALS_KINDS="open-h5" TRIALS_SHAPES="80x1024x1024" TRIALS_ROOMS_MIB="4 8 10 12 16" ...
#   TRIALS_KINDS="acq-stepped+open-h5 acq-fast+open-h5 acq-stepped+gaussian gaussian+acq-stepped" \
#   TRIALS_SHAPES="601x640x512+80x1024x1024 40x2048x2048+601x640x512" ...
#   TRIALS_KINDS="open-h5+acq-stepped open-fits-gz+acq-stepped" \
#   TRIALS_SHAPES="600x1024x1024+601x640x512 300x640x512+601x640x512" \
#   TRIALS_BESIDE_ROOMS="sum+64 first" ...
# Settings through the environment:
#   TRIALS_KINDS="gaussian unary ..."   kinds (default: all, corvane_memory_trials --list-kinds;
#                             the acq-* kinds acquire with the simulated 640 x 512 camera: they
#                             run at the 640 x 512 shapes only). "KIND@SHAPE[,SHAPE]" runs the
#                             kind at those of TRIALS_SHAPES only.
#   TRIALS_SHAPES="334x640x512 40x2048x2048 601x640x512+80x1024x1024 40x2048x2048+601x640x512"
#                             planes x width x height, unsigned 16-bit; "A+B" for the beside
#                             kinds alone (the first work's shape, then the second's; an
#                             acquisition's part is 640 x 512)
#   TRIALS_FACTORS="1.0 1.01 1.05 1.2 1.5"   processing kinds
#   TRIALS_ROOMS_MIB="24 cube 1.05 1.2"      room kinds (each of the run): the rooms, in order,
#                             each one trial:
#                             N          N MiB
#                             cube       E
#                             F (with a decimal point) or xF: F x E
#                             ample      no room set (the probe cap's limit holds)
#                             edge       the tightest room the start check admits, found by
#                                        TRIALS_EDGE_SEARCH after an ample run; edge+N: N MiB
#                                        more
#                             Default per kind: acq-*: "24 cube 1.05 1.2"; open-fits-gz: "24 cube
#                             ample"; open-h5: "edge edge+4 edge+8 edge+16"
#   TRIALS_BESIDE_ROOMS="first sum both"   beside kinds: the rooms, in order, each one trial:
#                             N          N MiB
#                             ample      no room set
#                             first      need1 + margin(need1) + gap: the first fits alone
#                             sum        need1 + gap + need2: both needs, not their margins
#                             both       need1 + margin(need1) + gap + need2 + margin(need2)
#                             first+N, both-N, ...   N MiB more or less
#                             (margin: max(64 MiB, a twentieth), as the checks keep it)
#   TRIALS_BESIDE_GAP_MIB=30  the gap above
#   TRIALS_BESIDE_AFTER_MS=   when the second work starts, in ms after the room was set
#                             (default: 5000 after Run, 1000 after a processing's start, 300
#                             after an open's command); a list ("100 700 1500 3000") runs each
#                             room once per delay, in order: a trial per room and delay
#   TRIALS_BESIDE_MASK=       the Gaussian's mask size, odd (default: the dialog's when it runs
#                             second, 1001 when it runs first)
#   TRIALS_EDGE_SEARCH=bisect "bisect": one trial per step halving the rooms between one the
#                             check refuses and one it admits, to 1 MiB (each a fresh process;
#                             a run the check admits may still be KILLED); "compute": what the
#                             check counted in an ample run ("admitted", else E) plus
#                             max(64 MiB, a twentieth of it)
#   TRIALS_EDGE=1             one more trial at the tightest limit the check admits: usage + E +
#                             max(64 MiB, E/20) + 4 MiB (factor shown in the "edge" column); with
#                             E honest the run completes there, an estimate short of the real peak
#                             by more than the margin is KILLED there. 0: none
#   TRIALS_TIMEOUT=300        seconds a trial may take before it is ended (its own bound: it
#                             stops waiting then; the script kills it 60 s later)
#   TRIALS_PROBE_CAP_MIB=8192 the group's limit during the probe and between trials, so that
#                             no run takes the machine's memory from its other users; 0: none
#   TRIALS_OUTPUT_TYPE=0..3   the output type chosen in every dialog (default: the dialogs')
#   TRIALS_H5_STORAGE=contiguous   how the HDF5 cube of the open kinds (open-h5, open-h5+...)
#                             stores its pixels: "contiguous" (the program's own file) or
#                             "deflate" (a copy of it in chunks of one plane each, deflated, made
#                             once beside it as source_PxWxH-deflate.h5: the file check's child
#                             hands the planes over through its memory file as it inflates them)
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
# Prints one table for the processing kinds: kind, shape, E, the probe's real peak growth
# (resident) and the group's peak, then for each factor refused / completed / failed (out of
# memory after the start) / KILLED / timeout / error; and one line per trial of the room kinds:
# kind, shape, E, the room asked and set, the outcome, the resident peak's growth, the group's
# peak, the planes of the result window and the box in short; and one line per trial of the
# beside kinds: kind, shapes, room, the two needs, when the second started, the first's rest
# then (in the account) and where it stood ("1st then"), each work's outcome, the resident
# peak's growth, the group's peak, the planes of each result, the processes the kernel ended
# ("kills": the group's oom_kill count's growth, KILLED where the tool itself was ended), the
# boxes in short ("1:", "2:"); then a count of the beside trials' outcomes for each kind, shape
# and room (the first work's, the second's, the kills). The full line of every trial goes to
# the log.

set -u

BUILD=${1:-build}
TOOL=$(readlink -f "$BUILD/bench/corvane_memory_trials" 2>/dev/null || true)
DATA=${TRIALS_DATA:-/var/tmp/corvane_trials}
SHAPES=${TRIALS_SHAPES:-"334x640x512 40x2048x2048 601x640x512+80x1024x1024 40x2048x2048+601x640x512"}
FACTORS=${TRIALS_FACTORS-"1.0 1.01 1.05 1.2 1.5"}
TIMEOUT=${TRIALS_TIMEOUT:-300}
PROBE_CAP_MIB=${TRIALS_PROBE_CAP_MIB:-8192}
OUTPUT_TYPE=${TRIALS_OUTPUT_TYPE:-}
EDGE=${TRIALS_EDGE:-1}
CACHE=${TRIALS_CACHE:-outside}
GROUP_LIMIT_MIB=${TRIALS_GROUP_LIMIT_MIB:-}
ROOMS=${TRIALS_ROOMS_MIB:-}
EDGE_SEARCH=${TRIALS_EDGE_SEARCH:-bisect}
BESIDE_ROOMS=${TRIALS_BESIDE_ROOMS:-"first sum both"}
BESIDE_GAP_MIB=${TRIALS_BESIDE_GAP_MIB:-30}
BESIDE_AFTER_MS=${TRIALS_BESIDE_AFTER_MS:-}
BESIDE_MASK=${TRIALS_BESIDE_MASK:-}
H5_STORAGE=${TRIALS_H5_STORAGE:-contiguous}

if [ "$(id -u)" != 0 ]; then
    echo "memory_trials.sh: run as root (it makes a memory control group)" >&2
    exit 2
fi
if [ -z "$TOOL" ] || [ ! -x "$TOOL" ]; then
    echo "memory_trials.sh: $BUILD/bench/corvane_memory_trials not found (build with -DCORVANE_BUILD_BENCH=ON)" >&2
    exit 2
fi
KINDS=${TRIALS_KINDS:-$("$TOOL" --list-kinds)}
ROOM_KINDS=" $("$TOOL" --room-kinds | tr '\n' ' ') "
BESIDE_KINDS=" $("$TOOL" --beside-kinds | tr '\n' ' ') "
mkdir -p "$DATA" || exit 2
LOG="$DATA/trials-$(date +%Y%m%d-%H%M%S).log"

# ---- The control group: the older hierarchy's memory controller, else the unified one ----
# The trials' group is made below the script's own group where it can be (a session or a
# container whose processes live in a group of their own keeps the trials in its account), else
# at the hierarchy's root.
own_group() { # hierarchy root, controller ("" for the unified hierarchy)
    local path
    if [ -n "$2" ]; then
        path=$(awk -F: -v c="$2" '{ n = split($2, names, ","); for (i = 1; i <= n; i++) if (names[i] == c) { print $3; exit } }' /proc/self/cgroup)
    else
        path=$(awk -F: '$1 == "0" && $2 == "" { print $3; exit }' /proc/self/cgroup)
    fi
    case $path in
        */..|*/../*|*/.|*/./*) path= ;;
    esac
    if [ -n "$path" ] && [ "$path" != / ] && [ -d "$1$path" ] && [ -w "$1$path" ]; then
        echo "$1$path"
    else
        echo "$1"
    fi
}
if [ -d /sys/fs/cgroup/memory ] && [ -f /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
    V2=0
    GROUP=$(own_group /sys/fs/cgroup/memory memory)/corvane_trials_$$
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

# The cached pages of a shape's cube files (each part's, for a shape of two works), dropped, then
# read again outside the group or inside it (TRIALS_CACHE): a page stays charged to the group
# that first read it.
place_cache() { # shape
    local file part
    for part in ${1//+/ }; do
    for file in "$DATA"/*_"$part".h5 "$DATA"/*_"$part"-deflate.h5 "$DATA"/*_"$part".fits "$DATA"/*_"$part"-gzip.fits; do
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
    done
}

# The tool's options of a shape: "PxWxH", or "PxWxH+PxWxH" for work started beside a running
# work (the first work's shape, then the second's), one a line.
shape_options() { # shape
    local first=${1%%+*} planes width height
    IFS=x read -r planes width height <<< "$first"
    printf '%s\n' --planes="$planes" --width="$width" --height="$height"
    [ "$first" != "$1" ] && printf '%s\n' --second="${1#*+}"
}

# What the kernel's log tells of the group's OOM kills since line `from` of it, in short: the
# process that asked for the page, the one ended (its resident anonymous and file memory), and
# the group's usage and limit then; the whole report goes to the log's ".oom" file.
oom_report() { # from
    local text
    text=$(dmesg 2>/dev/null | tail -n +"$(($1 + 1))")
    [ -n "$text" ] || return 0
    printf '%s\n' "$text" >> "$LOG.oom"
    printf '%s\n' "$text" | awk '
        / invoked oom-killer:/ { sub(/^\[[^]]*\] /, ""); invoker = $1 }
        / memory: usage / {
            usage = $0; sub(/.* memory: usage /, "", usage); limit = usage
            sub(/,.*/, "", usage); sub(/.*limit /, "", limit); sub(/,.*/, "", limit)
        }
        /Killed process/ {
            match($0, /Killed process [0-9]+ \([^)]*\)/); victim = substr($0, RSTART + 15, RLENGTH - 15)
            gsub(/ /, "", victim)
            anon = $0; sub(/.*anon-rss:/, "", anon); sub(/,.*/, "", anon)
            file = $0; sub(/.*file-rss:/, "", file); sub(/,.*/, "", file)
            out = out (out == "" ? "" : ";") "asked_by:" invoker ",ended:" victim ",anon_rss:" anon ",file_rss:" file ",group_usage:" usage ",group_limit:" limit
        }
        END { if (out != "") printf "oom=%s", out }'
}

# The group's peak since the tool reset it (for a run the kernel ended, which could not say it).
group_peak_mib() {
    local file=memory.max_usage_in_bytes
    [ "$V2" = 1 ] && file=memory.peak
    awk '{ printf "%.1f", $1 / 1048576 }' "$GROUP/$file" 2>/dev/null
}

# One run in a fresh process inside the group: prints its "trial ..." line, or a line of ours
# when it printed none (killed). label ("factor=1.05", "room=cube") goes into a line of ours;
# the options after it go to the tool (--factor=F, --room=BYTES; none: the probe). A run the
# kernel ended is KILLED; a process the kernel ended while the tool went on to print its line
# was one of the program's helpers (the tool's line tells helper_kills).
run_trial() { # kind shape label [tool options]
    local kind=$1 shape=$2 label=$3 out rc before after mark
    shift 3
    local extra=("$@" --h5-storage="$H5_STORAGE") shape_opts
    mapfile -t shape_opts < <(shape_options "$shape")
    [ -n "$OUTPUT_TYPE" ] && extra+=(--output-type="$OUTPUT_TYPE")
    open_limit
    place_cache "$shape"
    if [ $# = 0 ] && [ -n "$GROUP_LIMIT_MIB" ]; then
        echo $((GROUP_LIMIT_MIB * 1024 * 1024)) > "$GROUP/$LIMIT_FILE"
    fi
    before=$(oom_kills)
    mark=$(dmesg 2>/dev/null | wc -l)
    out=$(timeout -s KILL $((TIMEOUT + 60)) sh -c 'echo $$ > "$1" && shift && exec "$@"' sh "$GROUP/cgroup.procs" \
        "$TOOL" --kind="$kind" "${shape_opts[@]}" --data-dir="$DATA" \
        --group="$GROUP" --timeout="$TIMEOUT" "${extra[@]}" 2>>"$LOG.stderr")
    rc=$?
    empty_group
    after=$(oom_kills)
    local line armed second tick oom=
    line=$(printf '%s\n' "$out" | grep '^trial ' | tail -1)
    { printf '== %s %s %s\n' "$kind" "$shape" "$label"; printf '%s\n' "$out" | grep '^\(armed\|second-start\|tick\) '; } >> "$LOG.ticks"
    armed=$(printf '%s\n' "$out" | grep '^armed ' | tail -1)
    second=$(printf '%s\n' "$out" | grep '^second-start ' | tail -1)
    tick=$(printf '%s\n' "$out" | grep '^tick ' | tail -1)
    [ "$after" -gt "$before" ] && oom=$(oom_report "$mark")
    if [ -z "$line" ] && [ "$after" -gt "$before" ]; then
        # The last figures the tool told: the room's, the second work's start ("start_..."),
        # the last tick ("tick_...").
        second=$(printf '%s\n' "${second#second-start}" | sed 's/ \([a-z_]*\)=/ start_\1=/g')
        tick=$(printf '%s\n' "${tick#tick}" | sed 's/ \([a-z_]*\)=/ tick_\1=/g')
        line="trial kind=$kind shape=$shape $label outcome=KILLED exit=$rc oom_kills=$after group_peak_mib=$(group_peak_mib) ${armed#armed }$second$tick $oom"
    elif [ -z "$line" ]; then
        line="trial kind=$kind shape=$shape $label outcome=$([ $rc = 137 ] && echo timeout-killed || echo crashed) exit=$rc ${armed#armed }"
    elif [ -n "$oom" ]; then
        line="${line%% boxes=\"*} $oom boxes=\"${line#* boxes=\"}"
    fi
    printf '%s\n' "$line" >> "$LOG"
    printf '%s\n' "$line"
}

field() { # line key
    printf '%s\n' "$1" | grep -o " $2=[^ ]*" | head -1 | cut -d= -f2-
}

# The boxes of a trial's line, in short: each box's text without its title, the file's name
# and the advice every refusal ends with, the whole cut to 160 characters.
boxes_short() { # line
    printf '%s\n' "$1" | sed -n 's/.* boxes="\(.*\)"$/\1/p' \
        | sed -e 's/[^|]*| //g' -e 's/ Save and close the data you no longer need, then try again\.//g' \
            -e 's/Failure with the Open Data process! File: [^ ]* Cause: //g' -e 's/Cannot import [^ ]*: //g' \
        | cut -c1-160
}

mib_of() { # bytes
    awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'
}

# The margin the checks keep beside work of `bytes`: max(64 MiB, bytes / 20).
margin_of() { # bytes
    echo $(($1 / 20 > 64 * 1048576 ? $1 / 20 : 64 * 1048576))
}

# ---- Room kinds ----

# The rooms of a kind when TRIALS_ROOMS_MIB is not given.
default_rooms() { # kind
    case $1 in
        acq-*) echo "24 cube 1.05 1.2" ;;
        open-fits-gz) echo "24 cube ample" ;;
        open-h5) echo "edge edge+4 edge+8 edge+16" ;;
        *) echo "ample" ;;
    esac
}

# One trial at a room in MiB (an integer), its line printed.
room_trial() { # kind shape label room_mib
    run_trial "$1" "$2" "room=$3" --room-bytes=$(($4 * 1048576))
}

# Whether the check admitted the run of a trial's line (anything but refused).
admitted() { # line
    [ "$(field "$1" outcome)" != refused ]
}

# The tightest room in MiB the check admits, by halving between one it refuses and one it
# admits, each step one trial (logged, said on stderr), starting around need + its margin.
bisect_edge() { # kind shape need_bytes
    local kind=$1 shape=$2 need=$3 centre lo hi mid line tries
    centre=$(((need + $(margin_of "$need") + 1048575) / 1048576))
    lo=$((centre - 16)); [ $lo -lt 0 ] && lo=0
    hi=$((centre + 16))
    tries=0
    while line=$(room_trial "$kind" "$shape" "edge-search" "$hi") && ! admitted "$line"; do
        echo "  edge search: $hi MiB refused" >&2
        lo=$hi; hi=$((hi + 64)); tries=$((tries + 1))
        [ $tries -ge 4 ] && { echo "-1"; return; }
    done
    echo "  edge search: $hi MiB $(field "$line" outcome)" >&2
    tries=0
    while [ $lo -gt 0 ] && line=$(room_trial "$kind" "$shape" "edge-search" "$lo") && admitted "$line"; do
        echo "  edge search: $lo MiB $(field "$line" outcome)" >&2
        hi=$lo; lo=$((lo > 64 ? lo - 64 : 0)); tries=$((tries + 1))
        [ $tries -ge 4 ] && break
    done
    while [ $((hi - lo)) -gt 1 ]; do
        mid=$(((lo + hi) / 2))
        line=$(room_trial "$kind" "$shape" "edge-search" "$mid")
        echo "  edge search: $mid MiB $(field "$line" outcome)" >&2
        if admitted "$line"; then hi=$mid; else lo=$mid; fi
    done
    echo "$hi"
}

ROOM_TABLE=$(mktemp)
printf '%-14s %-13s %8s %-9s %9s %9s %-15s %9s %9s %6s  %s\n' kind shape "E MiB" room "room MiB" "need MiB" \
    outcome "peak MiB" "group MiB" planes "box" > "$ROOM_TABLE"

room_row() { # kind shape token line
    local line=$4 room need
    room=$(field "$line" room_mib); [ "$3" = ample ] && room=-
    need=$(field "$line" admitted_mib)
    printf '%-14s %-13s %8s %-9s %9s %9s %-15s %9s %9s %6s  %s\n' "$1" "$2" "$(field "$line" estimate_mib)" "$3" "${room:--}" \
        "${need:--}" "$(field "$line" outcome)" "$(field "$line" peak_growth_mib)" \
        "$(field "$line" group_peak_mib)" "$(field "$line" result_planes)" "$(boxes_short "$line")" >> "$ROOM_TABLE"
}

room_kind() { # kind shape
    local kind=$1 shape=$2 token mib line probe="" edge="" need what
    for token in ${ROOMS:-$(default_rooms "$kind")}; do
        case $token in
            ample)
                [ -z "$probe" ] && probe=$(run_trial "$kind" "$shape" "room=ample")
                line=$probe
                ;;
            edge|edge+*)
                if [ -z "$edge" ]; then
                    [ -z "$probe" ] && probe=$(run_trial "$kind" "$shape" "room=ample")
                    need=$(field "$probe" admitted)
                    what="the check counted"
                    { [ -z "$need" ] || [ "$need" -le 0 ]; } && need=$(field "$probe" estimate) && what="E"
                    { [ -z "$need" ] || [ "$need" -le 0 ]; } && need=0
                    echo "probe $kind $shape: $(field "$probe" outcome), $what $(mib_of "$need") MiB" >&2
                    if [ "$need" -le 0 ]; then
                        edge=-1
                    elif [ "$EDGE_SEARCH" = compute ]; then
                        edge=$(((need + $(margin_of "$need") + 1048575) / 1048576))
                    else
                        edge=$(bisect_edge "$kind" "$shape" "$need")
                    fi
                    echo "  edge of $kind $shape: $edge MiB" >&2
                fi
                if [ "$edge" -le 0 ]; then
                    line="trial kind=$kind outcome=no-edge"
                else
                    mib=$edge
                    [ "$token" != edge ] && mib=$((edge + ${token#edge+}))
                    line=$(room_trial "$kind" "$shape" "$token" "$mib")
                fi
                ;;
            cube|x*|*.*)
                # A factor of E, which the tool works out (an acquisition's planes as its imager
                # widens the plan).
                local f=${token#x}
                [ "$token" = cube ] && f=1
                line=$(run_trial "$kind" "$shape" "room=$token" --room-factor="$f")
                ;;
            *)
                line=$(room_trial "$kind" "$shape" "$token" "$token")
                ;;
        esac
        echo "  $kind $shape room $token: $(field "$line" outcome) (room $(field "$line" room_mib) MiB, peak growth $(field "$line" peak_growth_mib) MiB, group peak $(field "$line" group_peak_mib) MiB)" >&2
        room_row "$kind" "$shape" "$token" "$line"
    done
}

# ---- Work started beside a running work ----

# A work's need as the program counts it, from a run of that work alone with no room set (an
# open's "admitted", else its E; a processing's estimate), once a kind and shape, in WORK_NEED
# (bytes; empty for an acquisition: the tool works its need out as the program counts it).
declare -A WORK_NEEDS
work_need() { # kind shape
    local key="$1@$2" line what
    WORK_NEED=
    case $1 in acq-*) return ;; esac
    if [ -z "${WORK_NEEDS[$key]+set}" ]; then
        if [[ "$ROOM_KINDS" == *" $1 "* ]]; then
            line=$(run_trial "$1" "$2" "room=ample")
            WORK_NEEDS[$key]=$(field "$line" admitted)
            what="admitted"
            if [ -z "${WORK_NEEDS[$key]}" ] || [ "${WORK_NEEDS[$key]}" -le 0 ]; then
                WORK_NEEDS[$key]=$(field "$line" estimate)
                what="E (no admitted figure)"
            fi
        else
            line=$(run_trial "$1" "$2" "factor=none")
            WORK_NEEDS[$key]=$(field "$line" estimate)
            what="estimate"
        fi
        { [ -z "${WORK_NEEDS[$key]}" ] || [ "${WORK_NEEDS[$key]}" -le 0 ]; } && WORK_NEEDS[$key]=
        echo "probe $1 $2 alone: $(field "$line" outcome), need ${WORK_NEEDS[$key]:-unknown} bytes ($what)" >&2
    fi
    WORK_NEED=${WORK_NEEDS[$key]}
}

# Whether a shape of two works suits the kind: an acquisition's part is the simulated camera's
# 640 x 512 detector.
beside_fits() { # kind shape
    local works=("${1%%+*}" "${1#*+}") shapes=("${2%%+*}" "${2#*+}") i
    for i in 0 1; do
        if [ "${works[$i]#acq-}" != "${works[$i]}" ] && [ "${shapes[$i]#*x}" != 640x512 ]; then
            return 1
        fi
    done
}

# The boxes of a beside trial's line, in short: each box with its work ("1:", "2:", "other:")
# without its title, the file's name and the advice every refusal ends with, cut to 320
# characters.
beside_boxes_short() { # line
    printf '%s\n' "$1" | sed -n 's/.* boxes="\(.*\)"$/\1/p' | sed -e 's/ \/\/ \[/\n[/g' \
        | sed -e 's/^\[first\] [^|]*| /1: /' -e 's/^\[second\] [^|]*| /2: /' -e 's/^\[retry\] [^|]*| /retry: /' \
            -e 's/^\[other\] [^|]*| /other: /' \
            -e 's/Failure with the [A-Za-z ]* process! \(File: [^ ]* \)\{0,1\}\(Cause: \)\{0,1\}//' \
            -e 's/Cannot import [^ ]*: //' -e 's/ Save and close the data you no longer need, then try again\.//' \
            -e 's/, or once data you no longer need is saved and closed\././' | cut -c1-320 | paste -sd '|' - \
        | sed 's/|/ | /g'
}

BESIDE_TABLE=$(mktemp)
BESIDE_COUNTS=$(mktemp)
printf '%-26s %-26s %-8s %8s %8s %8s %6s %6s %8s %-9s %-12s %-12s %-10s %6s %8s %8s %9s  %s\n' kind shape room \
    "room MiB" "need1" "need2" "after" "2nd at" "rest1" "1st then" "first" "second" "retry" kills "peak MiB" "group" \
    planes "boxes" > "$BESIDE_TABLE"

beside_row() { # kind shape token after_ms line
    local line=$5 kills
    kills=$(field "$line" helper_kills)
    [ "$(field "$line" outcome)" = KILLED ] && kills=KILLED
    printf '%-26s %-26s %-8s %8s %8s %8s %6s %6s %8s %-9s %-12s %-12s %-10s %6s %8s %8s %9s  %s\n' "$1" "$2" "$3" \
        "$(field "$line" room_mib)" "$(field "$line" need1_mib)" "$(field "$line" need2_mib)" "${4:-dflt}" \
        "$(field "$line" second_at)" "$(field "$line" first_rest_at_second_mib)" "$(field "$line" first_at_second)" \
        "$(field "$line" first_outcome)" "$(field "$line" second_outcome)" "$(field "$line" retry_outcome)" \
        "${kills:--}" "$(field "$line" peak_growth_mib)" \
        "$(field "$line" group_peak_mib)" "$(field "$line" first_planes)/$(field "$line" second_planes)" \
        "$(beside_boxes_short "$line")" >> "$BESIDE_TABLE"
    # For the count: kind, shape, room, the first's outcome, the second's, the kills.
    printf '%s %s %s %s %s %s\n' "$1" "$2" "$3" "$(field "$line" first_outcome | grep . || field "$line" outcome)" \
        "$(field "$line" second_outcome | grep . || echo -)" "${kills:--}" >> "$BESIDE_COUNTS"
    if [ "$(field "$line" outcome)" = KILLED ]; then
        printf '%-24s   KILLED: second work started at %s s (the first had %s MiB still to take); last figures at %s s: group usage %s MiB, resident %s MiB, account %s MiB; group peak %s MiB of limit %s MiB; %s\n' \
            "" "$(field "$line" start_t)" "$(field "$line" start_first_rest_mib)" "$(field "$line" tick_t)" \
            "$(field "$line" tick_usage_mib)" "$(field "$line" tick_rss_mib)" "$(field "$line" tick_pending_mib)" \
            "$(field "$line" group_peak_mib)" "$(field "$line" limit_mib)" "$(field "$line" oom)" >> "$BESIDE_TABLE"
    fi
}

# The beside trials' outcomes counted for each kind, shape and room: trials, the first work's
# outcomes, the second's (each "outcome:count"), and the processes the kernel ended (KILLED: the
# tool itself; helpers: others in the group).
beside_counts() {
    awk '{
        key = $1 " " $2 " " $3
        if (!(key in trials)) order[++n] = key
        trials[key]++
        first[key, $4]++; if (!((key, "f", $4) in seen)) { seen[key, "f", $4] = 1; firsts[key] = firsts[key] " " $4 }
        second[key, $5]++; if (!((key, "s", $5) in seen)) { seen[key, "s", $5] = 1; seconds[key] = seconds[key] " " $5 }
        if ($6 == "KILLED") killed[key]++
        else if ($6 ~ /^[0-9]+$/) helpers[key] += $6
    }
    END {
        printf "%-26s %-26s %-8s %6s  %-34s %-40s %s\n", "kind", "shape", "room", "trials", "first", "second", "KILLED/helper kills"
        for (i = 1; i <= n; i++) {
            key = order[i]; split(key, k, " ")
            f = ""; m = split(firsts[key], names, " ")
            for (j = 1; j <= m; j++) f = f (f == "" ? "" : " ") names[j] ":" first[key, names[j]]
            s = ""; m = split(seconds[key], names, " ")
            for (j = 1; j <= m; j++) s = s (s == "" ? "" : " ") names[j] ":" second[key, names[j]]
            printf "%-26s %-26s %-8s %6d  %-34s %-40s %d/%d\n", k[1], k[2], k[3], trials[key], f, s, killed[key] + 0, helpers[key] + 0
        }
    }' "$BESIDE_COUNTS"
}

beside_kind() { # kind shape
    local kind=$1 shape=$2 token line opts first_need=
    # An open run first is counted as its run alone counted it, as one run second is.
    case ${kind%%+*} in
        open-*) work_need "${kind%%+*}" "${shape%%+*}"; first_need=$WORK_NEED ;;
    esac
    work_need "${kind#*+}" "${shape#*+}"
    local delays=${BESIDE_AFTER_MS:-dflt} after
    for token in $BESIDE_ROOMS; do
    for after in $delays; do
        opts=(--gap-mib="$BESIDE_GAP_MIB")
        [ -n "$first_need" ] && opts+=(--first-need="$first_need")
        [ -n "$WORK_NEED" ] && opts+=(--second-need="$WORK_NEED")
        [ "$after" != dflt ] && opts+=(--second-after-ms="$after")
        [ -n "$BESIDE_MASK" ] && opts+=(--mask-size="$BESIDE_MASK")
        case $token in
            ample) ;;
            *[!0-9]*) opts+=(--room-spec="$token") ;;
            *) opts+=(--room-bytes=$((token * 1048576))) ;;
        esac
        line=$(run_trial "$kind" "$shape" "room=$token after_ms=$after" "${opts[@]}")
        echo "  $kind $shape room $token after $after ms: $(field "$line" outcome) (room $(field "$line" room_mib) MiB, second at $(field "$line" second_at) s, kills $(field "$line" helper_kills), peak growth $(field "$line" peak_growth_mib) MiB, group peak $(field "$line" group_peak_mib) MiB)" >&2
        beside_row "$kind" "$shape" "$token" "$after" "$line"
    done
    done
}

# ---- Processing kinds ----

echo "memory trials: group $GROUP, data $DATA, log $LOG" >&2
TABLE=$(mktemp)
printf '%-20s %-13s %9s %9s %9s' kind shape "E MiB" "peak MiB" "group MiB" > "$TABLE"
for f in $FACTORS; do printf ' %-10s' "x$f" >> "$TABLE"; done
[ "$EDGE" = 1 ] && printf ' %-22s' "edge" >> "$TABLE"
printf '\n' >> "$TABLE"
ROWS=0

for shape in $SHAPES; do
    IFS=x read -r planes width height <<< "${shape%%+*}"
    for entry in $KINDS; do
        kind=${entry%%@*}
        if [ "$kind" != "$entry" ] && [[ ",${entry#*@}," != *",$shape,"* ]]; then
            continue
        fi
        # A shape of two works ("A+B") is for the kinds of work started beside a running one
        # alone, and those run at such shapes only.
        if [[ "$BESIDE_KINDS" == *" $kind "* ]]; then
            [ "${shape#*+}" = "$shape" ] && continue
            if ! beside_fits "$kind" "$shape"; then
                [ "$kind" != "$entry" ] && echo "memory_trials.sh: $kind acquires 640 x 512 only, not $shape" >&2
                continue
            fi
            mapfile -t shape_opts < <(shape_options "$shape")
            "$TOOL" --make-files --kind="$kind" "${shape_opts[@]}" --data-dir="$DATA" --h5-storage="$H5_STORAGE" \
                >/dev/null 2>>"$LOG.stderr" \
                || { echo "memory_trials.sh: no cube files for $kind $shape" >&2; exit 2; }
            beside_kind "$kind" "$shape"
            continue
        fi
        [ "${shape#*+}" != "$shape" ] && continue
        if [ "${kind#acq-}" != "$kind" ] && [ "${width}x${height}" != 640x512 ]; then
            [ "$kind" = "$entry" ] && printf '%-20s %-13s  (acquires 640 x 512 only)\n' "$kind" "$shape" >> "$TABLE"
            continue
        fi
        # The cube files, made here, outside the group: their pages stay cached for the trials,
        # as a lab's opened files are, but are never charged to the group (whichever run made
        # them), so that no run is saved by the kernel reclaiming them: the limit holds the
        # process alone.
        "$TOOL" --make-files --kind="$kind" --planes="$planes" --width="$width" --height="$height" \
            --data-dir="$DATA" --h5-storage="$H5_STORAGE" >/dev/null 2>>"$LOG.stderr" || { echo "memory_trials.sh: no cube files for $kind $shape" >&2; exit 2; }
        if [[ "$ROOM_KINDS" == *" $kind "* ]]; then
            room_kind "$kind" "$shape"
            continue
        fi
        ROWS=$((ROWS + 1))
        probe=$(run_trial "$kind" "$shape" "factor=none")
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
            result=$(run_trial "$kind" "$shape" "factor=$f" --factor="$f")
            outcome=$(field "$result" outcome)
            echo "  x$f: $outcome (limit $(field "$result" limit_mib) MiB, group peak $(field "$result" group_peak_mib) MiB)" >&2
            row="$row $(printf ' %-10s' "${outcome:--}")"
        done
        ebytes=$(field "$probe" estimate)
        if [ "$EDGE" = 1 ] && [ -n "$ebytes" ] && [ "$ebytes" -gt 0 ]; then
            f=$(awk -v e="$ebytes" -v m="$(margin_of "$ebytes")" 'BEGIN { printf "%.6f", (e + m + 4 * 1048576) / e }')
            result=$(run_trial "$kind" "$shape" "factor=$f" --factor="$f")
            outcome=$(field "$result" outcome)
            echo "  edge x$f: $outcome (limit $(field "$result" limit_mib) MiB, group peak $(field "$result" group_peak_mib) MiB)" >&2
            row="$row $(printf ' %-22s' "x$(printf '%.3f' "$f") ${outcome:--}")"
        fi
        printf '%s\n' "$row" >> "$TABLE"
    done
done
[ "$ROWS" -gt 0 ] && cat "$TABLE"
[ "$(wc -l < "$ROOM_TABLE")" -gt 1 ] && cat "$ROOM_TABLE"
[ "$(wc -l < "$BESIDE_TABLE")" -gt 1 ] && cat "$BESIDE_TABLE" && beside_counts
rm -f "$TABLE" "$ROOM_TABLE" "$BESIDE_TABLE" "$BESIDE_COUNTS"
echo "every trial's line: $LOG" >&2
