#!/usr/bin/env bash
# Rebuilds the ARM fixture of calls_test.sh: calls_arm (Thumb-2 for a Cortex-M,
# -O2, freestanding) and calls_arm.bin, the packet trace of every instruction
# it runs under qemu-arm. Needs Debian's gcc-arm-none-eabi and qemu-user.
set -eu
cd "$(dirname "$0")"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -g -nostdlib -static -Wl,--build-id=none \
  -o calls_arm calls_arm.c
qemu-arm -singlestep -d exec,nochain -D qemu.log ./calls_arm
python3 ../calls_tools.py qemu qemu.log calls_arm.bin
rm qemu.log
