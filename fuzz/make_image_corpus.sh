#!/bin/sh
# Makes the seed files of fuzz/corpus/image with ImageMagick's convert: one
# 240 x 1050 grey gradient saved as PNGs of the colour types people save,
# one with transparent pixels, and the first 3,000 bytes of two 24-bit BMPs
# (a whole one is 756 KB; its header is what a fuzzer can work on).
# The canvas reader's tests read the same files (tests/host/image_io_test.cpp).
set -eu
out=${1:-$(dirname "$0")/corpus/image}
convert="/usr/bin/convert"  # ImageMagick's own, not a wrapper earlier in PATH
nodate="-define png:exclude-chunk=date,time"  # the same bytes on every run
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
src=$tmp/src.png
$convert -size 240x1050 gradient:black-white -depth 8 "$src"
$convert "$src" $nodate PNG24:"$out/rgb8.png"
$convert "$src" $nodate -depth 16 PNG48:"$out/rgb16.png"
$convert "$src" $nodate -type Grayscale PNG8:"$out/grey8-png8.png"
$convert "$src" $nodate -type Grayscale -define png:color-type=0 -define png:bit-depth=8 "$out/grey8.png"
$convert "$src" $nodate -type Grayscale -depth 16 -define png:color-type=0 -define png:bit-depth=16 "$out/grey16.png"
$convert "$src" $nodate -alpha opaque -define png:color-type=4 "$out/grey-alpha8.png"
$convert "$src" $nodate -alpha opaque PNG32:"$out/rgba8-opaque.png"
$convert "$src" $nodate -alpha opaque -depth 16 PNG64:"$out/rgba16-opaque.png"
$convert "$src" $nodate -colors 16 -define png:color-type=3 "$out/palette.png"
$convert "$src" $nodate -interlace PNG PNG24:"$out/rgb8-interlaced.png"
$convert "$src" $nodate -alpha set -channel A -fx 'i<10?0.5:1' +channel PNG32:"$out/rgba8-translucent.png"
$convert "$src" -type TrueColor BMP3:"$tmp/rgb24.bmp"
$convert "$src" -type TrueColor -flip BMP3:"$tmp/flipped.bmp"
head -c 3000 "$tmp/rgb24.bmp" >"$out/rgb24-head.bmp"
head -c 3000 "$tmp/flipped.bmp" >"$out/rgb24-flipped-head.bmp"
