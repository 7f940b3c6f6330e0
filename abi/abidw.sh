#!/bin/sh
# Writes the ABI of a built libqlx_sm_queue.so.1 as the committed baseline
# holds it: the public interface only (types of include/, defined symbols),
# no source locations, no paths of the machine, type ids by hash, so that the
# same sources give the same bytes wherever the tree and the build lie.
#   abi/abidw.sh <build dir> <output file>
# Regenerate the baseline (after a deliberate interface change) with
#   abi/abidw.sh build/release abi/libqlx_sm_queue.abi
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
abidw --headers-dir "$src/include" --drop-private-types --drop-undefined-syms \
  --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
  --out-file "$2.tmp" "$1/libqlx_sm_queue.so.1"
# Translation units are still named by the compiler's absolute path.
esc=$(printf '%s/' "$src" | sed 's/[][\.*^$|&/]/\\&/g')
sed "s/path='$esc/path='/" "$2.tmp" >"$2"
rm -f "$2.tmp"
