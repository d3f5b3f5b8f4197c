#!/usr/bin/env bash
# Rebuilds the ARM sample the call tests and scripts/demo read:
# samples/calls_arm.elf (Thumb-2 for a Cortex-M, -O2, freestanding, from
# calls_arm.c here) and samples/calls_arm.bin, the packet trace of every
# instruction it runs under qemu-arm, with the length of each instruction in
# calls_arm.bin.sizes.json. Needs Debian's gcc-arm-none-eabi and qemu-user.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../../../../samples
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -g -fdebug-prefix-map="$here"=. -nostdlib -static \
  -Wl,--build-id=none -o "$samples/calls_arm.elf" "$here/calls_arm.c"
qemu-arm -singlestep -d exec,nochain -D "$samples/qemu.log" "$samples/calls_arm.elf"
python3 "$here/../calls_tools.py" qemu "$samples/qemu.log" "$samples/calls_arm.bin"
rm "$samples/qemu.log"
