#!/usr/bin/env bash
# A flight drawn in parts by existing engines, for real, over a map that is
# not square.
#   parallel: GNU parallel runs the four parts of a flight at once, as
#     video segments (joined, then checked: every frame once, its
#     timestamps a frame apart) and as frames into one folder (the single
#     run's frames, byte for byte).
#   slurm: a one-machine Slurm cluster of the test's own (munged with a key
#     of its own; slurmctld and slurmd on 127.0.0.1 with ports, state and
#     spool folders in a temporary folder) runs the job script and the
#     commands of docs/flights.md as written: an array of four tasks and a
#     join that depends on it; then the array again, which draws nothing
#     (--resume). Every daemon it started is stopped, also when it fails.
#     Needs root (slurmd starts jobs as their user) and Debian's slurm-wlm
#     and munge; skipped (status 77) without them.
#   ssh: GNU parallel runs them over ssh (--sshlogin) to an sshd of the
#     test's own on 127.0.0.1 (keys in a temporary folder; stopped after
#     it), as the guide does across machines: in a shared folder, and with
#     the maps and the path sent along and the parts brought back. Needs
#     root (sshd) and Debian's openssh-server and rsync; else skipped.
# Usage: cluster_test.sh parallel|ssh|slurm BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1
build=$(realpath "$2")
source_dir=$(realpath "$3")
render=$build/terrain-render
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }

command -v ffprobe >/dev/null || skip "no ffmpeg here (./test.sh installs it)"
work=$(mktemp -d)
daemons=()  # pid files of the daemons this test started
stop_daemons() {
    # Jobs first, so that no slurmstepd outlives its slurmd (while the
    # controller runs to be asked; at most about 20 s).
    if [[ -n ${SLURM_CONF:-} && -f $work/run/slurmctld.pid ]] && kill -0 "$(cat "$work/run/slurmctld.pid")" 2>/dev/null
    then
        timeout 5 scancel --quiet --user="$(id -un)" 2>/dev/null || true
        for _ in $(seq 10); do
            timeout 2 squeue -h >"$work/queue" 2>/dev/null || break
            [[ -s $work/queue ]] || break
            sleep 0.5
        done
    fi
    local file pid
    for file in "${daemons[@]}"; do
        [[ -f $file ]] || continue
        pid=$(cat "$file")
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
}
trap 'stop_daemons; rm -rf "$work"' EXIT

# A flight of 61 frames (2 s at 30 fps) over a 900 x 600 map.
flight=$work/home/flight
mkdir -p "$flight"
"$build/terrain-gen" --width 900 --height 600 --seed 7 --out "$flight/maps" >/dev/null
printf '0 200 300 0 8\n1 420 260 40 10\n2 640 330 100 6\n' >"$flight/flight.txt"
cd "$flight"

# check_video FILE FRAMES FPS: FRAMES decoded frames at i / FPS seconds.
check_video() {
    local times
    times=$(ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$1") ||
        fail "$1: ffprobe cannot read it"
    awk -F, -v n="$2" -v fps="$3" 'NF { d = $1 - c / fps; if (d > 1e-6 || d < -1e-6) bad = c; c++ }
        END { if (c != n || bad != "") { print "frames " c " of " n ", first off time: " bad; exit 1 } }' \
        <<<"$times" || fail "$1: not the film of $2 frames"
}

case $mode in
parallel)
    command -v parallel >/dev/null || skip "no GNU parallel here (apt-get install parallel)"
    map="--heightmap maps/Heightmap.png --albedo maps/Albedo.png --path flight.txt --size 640x360"
    # shellcheck disable=SC2086
    parallel -j 4 --halt now,fail=1 "$render" $map --segment {}/4 --video parts/part-{}.mp4 ::: 1 2 3 4 \
        >parallel.log 2>&1 || { cat parallel.log; fail "parallel's parts"; }
    for k in 1 2 3 4; do
        grep -q "frames $(((k - 1) * 61 / 4))-$((k * 61 / 4 - 1)) of 61" parallel.log || fail "part $k: $(cat parallel.log)"
    done
    "$render" --join flight.mp4 parts/part-*.mp4 || fail "the join"
    check_video flight.mp4 61 30
    # Frames: the parts into one folder are the single run's frames.
    # shellcheck disable=SC2086
    parallel -j 4 --halt now,fail=1 "$render" $map --segment {}/4 --video frames/ ::: 4 3 2 1 >/dev/null ||
        fail "parallel's frames"
    # shellcheck disable=SC2086
    "$render" $map --video single/ >/dev/null
    diff <(cd frames && sha256sum frame-*.png) <(cd single && sha256sum frame-*.png) ||
        fail "the parts' frames are not the single run's"
    echo "GNU parallel: 4 segments joined into 61 frames; 4 parts of frames equal the single run"
    ;;
ssh)
    [[ $(id -u) -eq 0 ]] || skip "sshd runs as root (it separates its privileges)"
    for program in /usr/sbin/sshd ssh ssh-keygen rsync parallel python3; do
        command -v "$program" >/dev/null || skip "no $program here (Debian's openssh-server, rsync, parallel)"
    done
    # sshd on 127.0.0.1 with keys of the test's own; it writes its pid file,
    # by which it is stopped.
    mkdir -p "$work/run" "$work/ssh"
    chmod 700 "$work" "$work/ssh"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user_key"
    cp "$work/ssh/user_key.pub" "$work/ssh/authorized_keys"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf '%s\n' "ListenAddress 127.0.0.1" "Port $port" "HostKey $work/ssh/host_key" "PidFile $work/run/sshd.pid" \
        "AuthorizedKeysFile $work/ssh/authorized_keys" "PermitRootLogin prohibit-password" \
        "PasswordAuthentication no" "KbdInteractiveAuthentication no" "UsePAM no" "StrictModes no" \
        >"$work/ssh/sshd_config"
    # sshd's privilege separation needs /run/sshd: made here if missing, and
    # removed again after.
    made_privsep=""
    if [[ ! -d /run/sshd ]]; then
        mkdir /run/sshd
        made_privsep=1
    fi
    trap 'stop_daemons; if [[ -n $made_privsep ]]; then rmdir /run/sshd; fi; rm -rf "$work"' EXIT
    daemons+=("$work/run/sshd.pid")
    /usr/sbin/sshd -f "$work/ssh/sshd_config" -E "$work/sshd.log" || fail "sshd did not start: $(cat "$work/sshd.log")"
    ssh_command="ssh -p $port -i $work/ssh/user_key -o BatchMode=yes -o ConnectTimeout=5"
    ssh_command+=" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
    for _ in $(seq 50); do
        $ssh_command root@127.0.0.1 true 2>/dev/null && break
        sleep 0.1
    done
    $ssh_command root@127.0.0.1 true || fail "no ssh to 127.0.0.1: $(tail -n 5 "$work/sshd.log")"
    # As in the guide: a folder the machines share, given with --workdir ...
    parallel --ssh "$ssh_command" --sshlogin 2/root@127.0.0.1 --workdir "$flight" \
        "$render" --heightmap maps/Heightmap.png --albedo maps/Albedo.png --path flight.txt \
        --size 640x360 --segment {}/4 --resume --video parts/part-{}.mp4 ::: 1 2 3 4 >"$work/ssh.log" 2>&1 ||
        fail "parallel over ssh: $(cat "$work/ssh.log")"
    "$render" --join flight.mp4 parts/part-*.mp4 >/dev/null || fail "the join"
    check_video flight.mp4 61 30
    # ... and nothing shared: the maps and the path sent along, the parts
    # brought back, and both removed there (the remote folder is its own).
    mkdir -p "$work/here" "$work/remote"
    cp maps/Heightmap.png maps/Albedo.png flight.txt "$work/here"
    cd "$work/here"
    parallel --ssh "$ssh_command" --sshlogin 2/root@127.0.0.1 --workdir "$work/remote" \
        --basefile Heightmap.png --basefile Albedo.png --basefile flight.txt --return part-{}.mp4 --cleanup \
        "$render" --path flight.txt --size 640x360 --segment {}/4 --video part-{}.mp4 ::: 1 2 3 4 \
        >"$work/ssh.log" 2>&1 || fail "parallel over ssh, files sent along: $(cat "$work/ssh.log")"
    if [[ -d $work/remote && -n $(ls -A "$work/remote") ]]; then fail "--cleanup left $(ls -A "$work/remote")"; fi
    grep -q "Accepted publickey for root from 127.0.0.1" "$work/sshd.log" || fail "the parts did not go over ssh"
    "$render" --join flight.mp4 part-*.mp4 >/dev/null || fail "the join of the parts brought back"
    check_video flight.mp4 61 30
    echo "GNU parallel over ssh to 127.0.0.1: parts in a shared folder, and sent along and back, joined"
    ;;
slurm)
    [[ $(id -u) -eq 0 ]] || skip "slurmd starts jobs as their user, which needs root"
    for program in munged slurmctld slurmd sbatch squeue sinfo python3; do
        command -v "$program" >/dev/null || skip "no $program here (Debian's slurm-wlm and munge)"
    done
    mkdir -p "$work/run" "$work/state" "$work/spool"
    chmod 700 "$work" "$work/run"
    # munged with a key of its own, on a socket of its own.
    head -c 1024 /dev/urandom >"$work/munge.key"
    chmod 400 "$work/munge.key"
    daemons+=("$work/run/munged.pid")
    munged --socket="$work/run/munge.socket" --key-file="$work/munge.key" --pid-file="$work/run/munged.pid" \
        --log-file="$work/munged.log" --seed-file="$work/munge.seed" --force ||
        fail "munged did not start: $(tail -n 5 "$work/munged.log")"
    # Two free ports on 127.0.0.1, for the controller and the node.
    read -r ctld_port node_port <<<"$(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')"
    node=$(hostname -s)
    cat >"$work/slurm.conf" <<EOF
ClusterName=terraintest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
AuthType=auth/munge
AuthInfo=socket=$work/run/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
NodeName=$node NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF=$work/slurm.conf
    daemons=("$work/run/slurmd.pid" "$work/run/slurmctld.pid" "${daemons[@]}")
    slurmctld -i || fail "slurmctld did not start: $(tail -n 5 "$work/slurmctld.log")"
    slurmd -N "$node" || fail "slurmd did not start: $(tail -n 5 "$work/slurmd.log")"
    # At most 30 s, and not a moment once the controller has ended.
    deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)) && kill -0 "$(cat "$work/run/slurmctld.pid")" 2>/dev/null; do
        [[ $(timeout 2 sinfo -h -o %T 2>/dev/null) == idle ]] && break
        sleep 0.3
    done
    [[ $(timeout 5 sinfo -h -o %T 2>/dev/null) == idle ]] ||
        fail "the node did not come up: $(tail -n 5 "$work/slurmctld.log" "$work/slurmd.log")"

    # The guide's job script and its commands, as written.
    awk '/tests\/cluster_test.sh runs this script/ { on = 1; next }
         on && /^```bash/ { n++; inside = 1; file = "block-" n; next }
         inside && /^```/ { inside = 0; if (n == 2) exit; next }
         inside { print > (dir "/" file) }' dir="$work" "$source_dir/docs/flights.md"
    [[ -s $work/block-1 && -s $work/block-2 ]] || fail "docs/flights.md: no Slurm job script and commands"
    cp "$work/block-1" "$flight/flight.sbatch"
    wait_for_jobs() {
        local deadline=$((SECONDS + 300))
        while ((SECONDS < deadline)); do
            timeout 2 squeue -h >"$work/queue" 2>/dev/null && [[ ! -s $work/queue ]] && return 0
            sleep 0.5
        done
        fail "the jobs did not end in 300 s: $(cat "$work/queue")"
    }
    HOME=$work/home RENDER=$render bash -e "$work/block-2" >"$work/submitted.log" 2>&1 ||
        fail "the guide's commands: $(cat "$work/submitted.log")"
    wait_for_jobs
    [[ -f flight.mp4 ]] || fail "no joined video: $(cat join.log flight-*.log 2>/dev/null)"
    for k in 1 2 3 4; do
        grep -q "frames $(((k - 1) * 61 / 4))-$((k * 61 / 4 - 1)) of 61" "flight-$k.log" ||
            fail "task $k: $(cat "flight-$k.log")"
    done
    grep -q "joined 4 segments (61 frames) into flight.mp4" join.log || fail "the join: $(cat join.log)"
    check_video flight.mp4 61 30
    [[ $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 flight.mp4) == 1920,1080 ]] ||
        fail "flight.mp4 is not 1920x1080"
    # The array again: every part is there, none is drawn again.
    RENDER=$render sbatch --quiet flight.sbatch >/dev/null
    wait_for_jobs
    for k in 1 2 3 4; do
        grep -q "not drawn again" "flight-$k.log" || fail "task $k drew again: $(cat "flight-$k.log")"
    done
    echo "Slurm: an array of 4 tasks and a dependent join made 61 frames; run again, it drew nothing"
    ;;
*)
    echo "usage: cluster_test.sh parallel|ssh|slurm BUILD_DIR SOURCE_DIR" >&2
    exit 2
    ;;
esac
