#!/usr/bin/env bash
# Remakes deflate64.zip next to this script: entries compressed with 7-Zip's Deflate64 encoder,
# which no library we link can write. Needs 7z (p7zip-full), awk and openssl.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

printf 'tiny tiny tiny tiny tiny deflate64\n' > tiny.txt

# About 200 KB of word salad in which 25 KB paragraphs come back 50 KB later, so that matches
# reach past 32 KiB (distance codes 30 and 31), plus long runs of one character.
awk 'BEGIN {
  srand(7)
  split("speech model backend archive window distance length literal block stored dynamic fixed code tree symbol bit byte stream entry header", w, " ")
  for (p = 0; p < 5; p++) {
    para[p] = ""
    while (length(para[p]) < 25000) para[p] = para[p] w[int(rand() * 20) + 1] (rand() < 0.1 ? ".\n" : " ")
  }
  order = "0 1 0 2 1 3 2 4"
  n = split(order, o, " ")
  for (i = 1; i <= n; i++) {
    printf "%s", para[o[i]]
    if (i % 3 == 0) { for (k = 0; k < 3000; k++) printf "="; printf "\n" }
  }
}' > text.txt

# Binary: pseudo-random bytes, a stretch of zeros, and the same bytes again 50 KB on.
openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 \
  < /dev/zero 2>/dev/null | head -c 30000 > noise.bin || true
{ cat noise.bin; head -c 20000 /dev/zero; cat noise.bin; } > binary.bin
rm noise.bin

7z a -tzip -mm=Deflate64 -mx=9 fixture.zip tiny.txt text.txt binary.bin > /dev/null
mv fixture.zip "$here/deflate64.zip"
