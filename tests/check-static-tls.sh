#!/bin/sh
# The fault guard's per-thread frame pointer is initial-exec TLS (a signal
# handler must read it without a call that may allocate), which puts all of
# the library's thread-local storage into the static TLS block. A library
# loaded late (by Python's ctypes, after other modules) gets only a small
# surplus there, and past it dlopen fails with "cannot allocate memory in
# static TLS block". So the library's TLS must stay small.
#   check-static-tls.sh LIBRARY LIMIT_BYTES
set -eu
library=$1
limit=$2
size=$(readelf -lW "$library" | awk '$1 == "TLS" { print $6 }')
[ -n "$size" ] || { echo "no TLS segment"; exit 0; }
bytes=$(printf '%d' "$size")
echo "TLS of $library: $bytes bytes (limit $limit)"
[ "$bytes" -le "$limit" ]
