#!/usr/bin/env bash
# Runs one fuzz target over its committed seeds, then on for the bounded number of inputs its
# options give. What the fuzzer finds goes to a scratch corpus in the build tree, emptied first,
# so the committed seeds stay as they are and every run starts from the same inputs.
set -eu
target=$1 corpus=$2 seeds=$3
shift 3
rm -rf "$corpus"
mkdir -p "$corpus"
exec "$target" "$@" "$corpus" "$seeds"
