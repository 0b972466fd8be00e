#!/usr/bin/env bash
# Coloured build-log text, 25 lines a second, for the benchmark's xterm.
set -u
colours=(32 33 36 35 31 34)
words=(compiling linking generating scanning checking)
start=${EPOCHREALTIME/./}
n=0
while :; do
  n=$((n + 1))
  printf '\033[1;%sm[%4d/9999]\033[0m %s src/module_%03d/part_%05d.cc \033[2m-O2 -g -Wall -Wextra -fPIC -std=c++20 -Iinclude -Ibuild/gen\033[0m\n' \
    "${colours[$((n % 6))]}" $((n % 10000)) "${words[$((n % 5))]}" $((n % 997)) "$n"
  # Each line has its own instant, 40 ms apart, so the rate does not drift.
  wait_us=$((start + n * 40000 - ${EPOCHREALTIME/./}))
  if ((wait_us > 0)); then sleep "$(printf '0.%06d' "$wait_us")"; fi
done
