#!/usr/bin/env bash
# Makes the Ogg Vorbis files the stream tests and benchmarks read: tones and
# sweeps in 1, 2, 6, 7 and 8 channels at 44.1 and 48 kHz, a long mono sweep to seek
# in, a file with a 100 KB comment, and noise whose packets are large.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make() { # name rate channels seconds quality synth...
    local name=$1 rate=$2 channels=$3 seconds=$4 quality=$5
    shift 5
    sox -V1 -D -n -r "$rate" -c "$channels" -b 16 -e signed-integer -t raw "$tmp/$name.raw" \
        synth "$seconds" "$@" gain -6
    oggenc -Q -r -R "$rate" -C "$channels" -B 16 -q "$quality" "$tmp/$name.raw" -o "$name.ogg"
}
make mono44 44100 1 3 3 sine 300-1200
make mono48 48000 1 125 0 sine 200-2000
make stereo44 44100 2 3 3 sine 300-900 sine 500-1500
make stereo48 48000 2 3 3 sine 400-800 sine 600-1800
make six44 44100 6 2 3 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300-200
make six48 48000 6 2 3 sine 350-700 sine 550 sine 750 sine 950 sine 1150 sine 1350
# Quieter: five of their channels add up on each side when mixed to stereo.
make seven48 48000 7 2 3 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 sine 1500 gain -10
make eight48 48000 8 2 3 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 sine 1500 \
    sine 1700 gain -10
make noise44 44100 2 6 10 whitenoise
make bench30 44100 2 30 5 sine 200-3000 sine 300-2000 pinknoise
sox -V1 -D -n -r 48000 -c 2 -b 16 -e signed-integer -t raw "$tmp/comment.raw" synth 2 sine 440 sine 660 gain -6
oggenc -Q -r -R 48000 -C 2 -B 16 -c "COMMENT=$(head -c 102400 /dev/zero | tr '\0' 'x')" \
    "$tmp/comment.raw" -o comment.ogg
sox -V1 -D -n -r 44100 -c 2 -b 16 wave.wav synth 0.5 sine 440 sine 660 gain -6
touch stamp
