#!/usr/bin/env bash
# Pads a Windows program or library with zero bytes to a multiple of 8 and corrects the checksum in
# its PE header, so that the file is exactly what signing leaves when its signature is taken off.
# Usage: pe-pad.sh FILE
#
# Why: an Authenticode signature starts on an 8-byte boundary at the end of the file, so the signer
# (osslsigncode) first pads the file with zeros, and removing the signature keeps that padding. A
# file padded at the build is left byte for byte as it was by signing, apart from the two fields
# outside the signed digest (the checksum and the certificate table's place), and
# `osslsigncode remove-signature` gives it back exactly: a signed release compares with a rebuild.
# The checksum is the 16-bit folded sum of the file's words plus the file's length; zeros add
# nothing to the sum, so it grows by exactly the number of bytes added.
set -euo pipefail
file="$1"
size=$(stat -c %s "$file")
pad=$(( (8 - size % 8) % 8 ))
[ "$pad" -eq 0 ] && exit 0

# Little-endian 32-bit number at a byte offset of the file.
read_u32() { od -An -tu4 -j "$1" -N4 "$file" | tr -d ' '; }
pe_header=$(read_u32 60)
[ "$(od -An -c -j "$pe_header" -N4 "$file" | tr -d ' ')" = 'PE\0\0' ] || {
  echo "pe-pad.sh: $file is not a PE file" >&2; exit 1; }
# The optional header follows the 4-byte signature and the 20-byte file header; CheckSum is at 64
# in it, for PE32 and PE32+ alike.
checksum_at=$((pe_header + 24 + 64))
checksum=$(read_u32 "$checksum_at")
[ "$checksum" -ne 0 ] || { echo "pe-pad.sh: $file has no checksum to correct" >&2; exit 1; }

truncate -s $((size + pad)) "$file"
new=$(( (checksum + pad) & 0xffffffff ))
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((new & 255)) $((new >> 8 & 255)) \
          $((new >> 16 & 255)) $((new >> 24 & 255)))" |
  dd of="$file" bs=1 seek="$checksum_at" conv=notrunc status=none
