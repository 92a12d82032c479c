#!/usr/bin/env bash
# Makes the fuzz targets' seeds in <folder>/<target>/: small files (a second or less, a few KiB)
# of every format and of the variants its reader handles, written by ffmpeg and flac, some of them
# changed by renumber-flac.py and edit-ogg.py into files encoders do not write, and Opus of every
# channel mapping long enough to split into pieces (some written by make-concealed-opus.py).
set -euo pipefail
out=${1:?usage: make-seeds.sh <folder>}
mkdir -p "$out"/{wav,rf64,w64,aiff,caf,flac,vorbis,opus,mp3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make <target/name> <rate> <channels> <seconds> <options...>: a tone and noise, encoded by ffmpeg
# (an absolute name is written where it says).
make() {
  local name=$1 rate=$2 channels=$3 seconds=$4
  [[ $name == /* ]] || name=$out/$name
  shift 4
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=$seconds:sample_rate=$rate" \
    -f lavfi -i "anoisesrc=d=$seconds:r=$rate:a=0.1:seed=7" \
    -filter_complex "amix=inputs=2,pan=$( [ "$channels" = 1 ] && echo mono || echo "${channels}c" )|$(
      for ((c = 0; c < channels; c++)); do printf 'c%d=c0%s' "$c" "$([ $c -lt $((channels - 1)) ] && echo '|')"; done)" \
    -bitexact "$@" "$name"
}

make wav/s16-mono.wav 8000 1 0.1 -c:a pcm_s16le
make wav/u8-stereo.wav 8000 2 0.05 -c:a pcm_u8
make wav/s24-stereo.wav 22050 2 0.02 -c:a pcm_s24le
make wav/f32-mono.wav 8000 1 0.05 -c:a pcm_f32le
make wav/mulaw-mono.wav 8000 1 0.1 -c:a pcm_mulaw
make wav/s16-6ch.wav 8000 6 0.02 -c:a pcm_s16le -channel_layout 5.1
make wav/list-info.wav 8000 1 0.05 -c:a pcm_s16le -metadata title=Seed -metadata artist=Fuzz
make rf64/s16-mono.rf64 8000 1 0.1 -c:a pcm_s16le -f wav -rf64 always
make rf64/f32-stereo.rf64 8000 2 0.02 -c:a pcm_f32le -f wav -rf64 always
make w64/s16-mono.w64 8000 1 0.1 -c:a pcm_s16le -f w64
make w64/s24-stereo.w64 8000 2 0.02 -c:a pcm_s24le -f w64
make aiff/s16-mono.aiff 8000 1 0.1 -c:a pcm_s16be
make aiff/s24-stereo.aiff 8000 2 0.02 -c:a pcm_s24be
make aiff/sowt-mono.aifc 8000 1 0.05 -c:a pcm_s16le -f aiff
make aiff/f32-mono.aifc 8000 1 0.05 -c:a pcm_f32be -f aiff
make caf/s16-mono.caf 8000 1 0.1 -c:a pcm_s16be
make caf/s24le-stereo.caf 8000 2 0.02 -c:a pcm_s24le
make caf/f32-mono.caf 8000 1 0.05 -c:a pcm_f32le
make caf/alac-mono.caf 8000 1 0.1 -c:a alac
# FLAC by its own encoder, without the padding ffmpeg writes.
make "$work/s16-mono.wav" 8000 1 0.1 -c:a pcm_s16le
make "$work/s24-stereo.wav" 22050 2 0.02 -c:a pcm_s24le
flac -s --no-padding -o "$out/flac/s16-mono.flac" "$work/s16-mono.wav"
flac -s --no-padding -o "$out/flac/s24-stereo.flac" "$work/s24-stereo.wav"
flac -s --no-padding --blocksize=192 -8 -o "$out/flac/blocks-of-192.flac" "$work/s16-mono.wav"
make vorbis/mono.ogg 8000 1 0.1 -c:a libvorbis -q:a 0
make vorbis/stereo.ogg 22050 2 0.1 -c:a libvorbis -q:a 0
make opus/mono.opus 48000 1 0.1 -c:a libopus -b:a 16k
make opus/stereo.opus 48000 2 0.1 -c:a libopus -b:a 24k -frame_duration 10
# Opus in pieces (the split target's are 2 to 8 a stream) and in every channel mapping the reader
# takes: 0 (one or two channels), 1 (one to eight), 2 (ambisonics) and 255 (channels of no stated
# kind). Of libopus, where the pieces' decoders come to the same state ...
make opus/mono-3s.opus 48000 1 3 -c:a libopus -b:a 6k
make opus/stereo-2s.opus 48000 2 2 -c:a libopus -b:a 8k -frame_duration 60
make opus/family1-6ch.opus 48000 6 1 -c:a libopus -b:a 16k -mapping_family 1
make opus/family1-8ch.opus 48000 8 1 -c:a libopus -b:a 20k -mapping_family 1
make opus/family2-4ch.opus 48000 4 1 -c:a libopus -b:a 12k -mapping_family 2
make opus/family255-3ch.opus 48000 3 1 -c:a libopus -b:a 12k -mapping_family 255
# ... and of empty frames, which the decoder conceals: long streams in few bytes (the one of 50 s
# splits at the decoder's own piece length too), some with packets of every framing (--mixed).
concealed() { "$(dirname "$0")/make-concealed-opus.py" "$out/opus/concealed-$1" "${@:2}"; }
concealed mono-50s.opus 50 1 --per-page 64
concealed stereo-30s.opus 30 2 --per-page 32 --mixed
for channels in 1 2 3 4 5 6 7 8; do
  concealed family1-${channels}ch.opus 4 "$channels" --family 1 $([ "$channels" -ge 6 ] && echo --mixed)
done
concealed family2-4ch.opus 4 4 --family 2 --mixed
concealed family255-3ch.opus 4 3 --family 255 --mixed
make mp3/cbr-mono.mp3 8000 1 0.2 -c:a libmp3lame -b:a 16k
make mp3/vbr-stereo.mp3 22050 2 0.1 -c:a libmp3lame -q:a 9
make mp3/no-info.mp3 8000 1 0.2 -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0
make mp3/id3.mp3 8000 1 0.1 -c:a libmp3lame -b:a 8k -metadata title=Seed -id3v2_version 3
make mp3/layer2.mp2 16000 1 0.1 -c:a mp2 -b:a 32k -f mp2

# Readings the files above do not reach. Compressed and other PCM kinds libsndfile reads.
make wav/alaw.wav 8000 1 0.1 -c:a pcm_alaw
make wav/ima-adpcm.wav 8000 1 0.1 -c:a adpcm_ima_wav
make wav/ms-adpcm-stereo.wav 8000 2 0.1 -c:a adpcm_ms
make wav/gsm.wav 8000 1 0.1 -c:a gsm_ms
make wav/f64-mono.wav 8000 1 0.05 -c:a pcm_f64le
make aiff/s8-mono.aiff 8000 1 0.1 -c:a pcm_s8 -f aiff
make aiff/ima4-mono.aifc 8000 1 0.1 -c:a adpcm_ima_qt -f aiff
make caf/ima4-mono.caf 8000 1 0.1 -c:a adpcm_ima_qt
make caf/alaw-mono.caf 8000 1 0.1 -c:a pcm_alaw
# FLAC of 13 frames of 192 samples, whose pieces in blocks of
# the stream's own size end where frames do, and with frames numbered past where their run leads:
# the frames hold the audio STREAMINFO's MD5 or total bears out (once with two such jumps), or
# STREAMINFO states neither.
make "$work/s16-mono-long.wav" 8000 1 0.3 -c:a pcm_s16le
flac -s --no-padding --blocksize=192 -o "$out/flac/frames-of-192.flac" "$work/s16-mono-long.wav"
renumber() { "$(dirname "$0")/renumber-flac.py" "$out/flac/frames-of-192.flac" "$out/flac/$1" "${@:2}"; }
renumber jump-md5.flac --jump 4:3
renumber jumps-md5.flac --jump 4:3 --jump 9:2
renumber jump-total.flac --jump 4:3 --no-md5
renumber jump-unstated.flac --jump 4:3 --no-md5 --no-total
# A stream of the same kind joined on after an ID3v2 tag of 20 bytes.
{ cat "$out/flac/s16-mono.flac"; printf 'ID3\4\0\0\0\0\0\24'; head -c 20 /dev/zero; cat "$out/flac/frames-of-192.flac"; } \
  >"$out/flac/joined-after-tag.flac"
# Vorbis of a second in pages of a tenth, whose pieces seek to a page; of 3 to 8 channels.
make vorbis/pages.ogg 8000 1 1 -c:a libvorbis -q:a 0 -page_duration 100000
for layout in 3:3.0 4:quad 5:5.0 6:5.1 7:6.1 8:7.1; do
  make "vorbis/${layout%%:*}ch.ogg" 8000 "${layout%%:*}" 0.05 -c:a libvorbis -q:a 0 -channel_layout "${layout#*:}"
done
# That Vorbis changed: audio on the headers' page, the first audio page's granule position lower
# than its packets reach, the page before the one that ends the stream lost, an empty packet among
# the audio (and a lower granule position after it), and bytes after the stream that hold many
# false page headers.
ogg() { "$(dirname "$0")/edit-ogg.py" "$out/vorbis/$1" "$out/vorbis/$2" "${@:3}"; }
ogg pages.ogg audio-on-headers.ogg --audio-on-headers
ogg pages.ogg start-trimmed.ogg --granule 2:-200
ogg pages.ogg lost-page.ogg --drop 9
ogg pages.ogg empty-packet.ogg --empty-packet 4
ogg pages.ogg empty-packet-trimmed.ogg --empty-packet 4 --granule 5:-100
ogg mono.ogg false-pages.ogg --false-pages 4800
# That Opus changed: empty packets among the audio, and packets made empty, whose time the granule
# positions show missing.
ogg_opus() { "$(dirname "$0")/edit-ogg.py" "$out/opus/$1" "$out/opus/$2" "${@:3}"; }
ogg_opus mono-3s.opus empty-packets.opus --empty-packet 2 --empty-packet 3
ogg_opus mono-3s.opus emptied-packets.opus --emptied 2:5 --emptied 3:0 --emptied 4:1
# MPEG audio of two seconds, over which the fuzz target's window of a few hundred bytes moves.
make mp3/two-seconds.mp3 8000 1 2 -c:a libmp3lame -b:a 8k
