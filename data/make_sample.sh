#!/bin/sh
# Regenerates data/sample.ogg: twelve seconds of a soft arpeggio made from
# sine tones, owned by the project (no recordings of anyone else).
set -e
cd "$(dirname "$0")"
expr='0.25*sin(2*PI*t*(220*pow(2,floor(mod(t*4,8))/12*2)))*exp(-3*mod(t,0.25))+0.12*sin(2*PI*110*t)'
ffmpeg -nostdin -y -loglevel error -f lavfi -i "aevalsrc='$expr|$expr':s=44100:d=12" \
  -af "aecho=0.8:0.6:180:0.3,afade=t=out:st=11:d=1" -c:a libvorbis -q:a 4 \
  -metadata title="Voxtrellian sample" -metadata artist="Voxtrellian" sample.ogg
