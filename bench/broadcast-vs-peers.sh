#!/usr/bin/env bash
# CPU seconds per minute of broadcast and peak resident memory of doredoradar-cli next to the
# tools people broadcast with today, one after the other, each sending Ogg Opus at 128 kbit/s
# stereo from the same PulseAudio source (live pink noise: a sine flatters every encoder) to the
# same local Icecast:
#   doredoradar-cli, darkice, ffmpeg, a live gst-launch-1.0 pipeline (pulsesrc ! opusenc), the
#   mixing graph doredoradar builds, laid out by gst-launch-1.0 with none of our code and no
#   libobs (what the design costs before any of ours), and the encoder's own cost as the floor
#   (the same pink noise as a file, not in real time).
# CPU is counted over the steady state (after a warm-up), for the whole process, all threads.
#
# Usage: bench/broadcast-vs-peers.sh [seconds per tool, default 60]
# Needs the build (cmake --build build), and installs darkice from Debian when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
warm=5
cli=build/src/doredoradar-cli
cmake --build build -j2 --target doredoradar-cli doredoradar-icecast-config >/dev/null

if ! command -v darkice >/dev/null; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends darkice >/dev/null
fi

source scripts/local-services.sh
make_services_runtime broadcast-vs-peers
runtime=$services_runtime
trap 'stop_services; rm -rf "$runtime"' EXIT

ticks=$(getconf CLK_TCK)
# utime + stime of a process, all its threads, in clock ticks.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
peak_rss_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

# Pink noise into bench_sink (every tool records its monitor), Xvfb for libobs, Icecast.
start_bench_stage 18000

cat >"$runtime/darkice.cfg" <<EOF
[general]
duration = 0
bufferSecs = 1
reconnect = no

[input]
device = pulseaudio
paSourceName = bench_sink.monitor
sampleRate = 48000
bitsPerSample = 16
channel = 2

[icecast2-0]
bitrateMode = cbr
format = opus
bitrate = 128
server = 127.0.0.1
port = $port
password = $password
mountPoint = darkice
name = darkice
EOF

results=()
# measure NAME MOUNT COMMAND...: runs the command, counts its CPU over $seconds after the warm-up
# and its peak memory, checks that its mount is live on the server, stops it.
measure() {
    local name=$1 mount=$2
    shift 2
    "$@" >"$runtime/$name.log" 2>&1 &
    local pid=$!
    sleep "$warm"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$name ended early:"; cat "$runtime/$name.log"; exit 1
    fi
    local before after rss live
    before=$(cpu_ticks "$pid")
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    rss=$(peak_rss_kib "$pid")
    live=no
    mount_live "$port" "/$mount" && live=yes
    stop_pid "$pid"
    local cpu_per_minute
    cpu_per_minute=$(awk -v t="$((after - before))" -v hz="$ticks" -v s="$seconds" 'BEGIN {printf "%.2f", t / hz * 60 / s}')
    results+=("| $name | $cpu_per_minute | $(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}') | $live |")
    echo "$name: $cpu_per_minute CPU-s per minute, peak RSS $((rss / 1024)) MiB, on air: $live"
}

# The very first start builds GStreamer's plug-in registry (every plug-in loaded once): its peak
# memory is reported apart; the measured run, like every later start, finds the registry.
cold_rss=0
if [ -x /usr/bin/time ]; then
    DOREDORADAR_SOURCE_PASSWORD="$password" /usr/bin/time -f "%M" -o "$runtime/cold.rss" "$cli" \
        "icecast://source@127.0.0.1:$port/cold" --deck1 bench_sink.monitor --duration 3 \
        >"$runtime/cold.log" 2>&1 || true
    cold_rss=$(tail -n1 "$runtime/cold.rss")
else
    DOREDORADAR_SOURCE_PASSWORD="$password" "$cli" "icecast://source@127.0.0.1:$port/cold" \
        --deck1 bench_sink.monitor --duration 3 >"$runtime/cold.log" 2>&1 || true
fi

measure doredoradar-cli ours env DOREDORADAR_SOURCE_PASSWORD="$password" "$cli" \
    "icecast://source@127.0.0.1:$port/ours" --deck1 bench_sink.monitor --codec opus --bitrate 128
measure darkice darkice darkice -c "$runtime/darkice.cfg"
measure ffmpeg ffmpeg ffmpeg -nostdin -hide_banner -loglevel error -f pulse -i bench_sink.monitor \
    -c:a libopus -b:a 128k -content_type audio/ogg -f ogg "icecast://source:$password@127.0.0.1:$port/ffmpeg"
measure "gst-launch (live, no network)" none gst-launch-1.0 -q pulsesrc device=bench_sink.monitor \
    ! audioconvert ! opusenc bitrate=128000 ! oggmux ! fakesink

# The graph the mixer builds (deck chain, mixer, master volume, tee, encoder branch, monitor
# branch playing silence at volume 0), element for element with the mixer's settings, fed by
# pulsesrc in the 40 ms blocks our feed gathers; deck 2's chain is left out, as it is idle here.
mix_caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved
measure "same graph as ours by gst-launch (no libobs, no network)" none gst-launch-1.0 -q \
    pulsesrc device=bench_sink.monitor buffer-time=200000 latency-time=40000 ! "$mix_caps" \
    ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=100000000 leaky=2 \
    ! audioconvert ! audioresample ! volume \
    ! audiomixer output-buffer-duration=20000000 latency=30000000 start-time-selection=1 \
    ignore-inactive-pads=true ! capsfilter caps="$mix_caps" ! volume ! tee name=t \
    t. ! queue max-size-buffers=200 max-size-bytes=0 max-size-time=500000000 ! audioconvert \
    ! audioresample ! opusenc bitrate=128000 bitrate-type=0 \
    ! oggmux max-delay=500000000 max-page-delay=500000000 ! fakesink sync=false \
    t. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=1000000000 \
    min-threshold-time=50000000 ! volume volume=0 ! audioconvert ! audioresample quality=4 \
    ! pulsesink buffer-time=200000 latency-time=40000

# The floor: the encoder alone over the same kind of audio as a file, as fast as it goes.
gst-launch-1.0 -q audiotestsrc wave=pink-noise volume=0.5 num-buffers=$((seconds * 48000 / 1024)) \
    samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2,format=S16LE ! wavenc \
    ! filesink location="$runtime/noise.wav"
floor_cmd=(gst-launch-1.0 -q filesrc location="$runtime/noise.wav" ! wavparse ! audioconvert
    ! opusenc bitrate=128000 ! oggmux ! fakesink)
if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%U %S %M" -o "$runtime/floor.time" "${floor_cmd[@]}"
    read -r user sys rss <"$runtime/floor.time"
else
    TIMEFORMAT="%U %S"
    { time "${floor_cmd[@]}"; } 2>"$runtime/floor.time"
    read -r user sys <"$runtime/floor.time"
    rss=0
fi
floor=$(awk -v u="$user" -v s="$sys" -v d="$seconds" 'BEGIN {printf "%.2f", (u + s) * 60 / d}')
results+=("| encoder floor (file, not real time) | $floor | $(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}') | - |")
results+=("| doredoradar-cli, very first start (plug-in registry built) | - | $(awk -v k="$cold_rss" 'BEGIN {printf "%.1f", k / 1024}') | - |")

echo
echo "Ogg Opus 128 kbit/s stereo, pink noise, ${seconds} s per tool after ${warm} s of warm-up:"
echo "| tool | CPU s per minute | peak RSS MiB | mount live |"
echo "|---|---|---|---|"
printf '%s\n' "${results[@]}"
