#!/usr/bin/env bash
# Checks that the product builds reproducibly: the win32 program built from a copy of the sources
# in another folder (another path length, another build folder) is the same file, byte for byte,
# as the one of the given build folder, its debug file too, and neither names a folder of either
# build. Usage: tests/invoker/check_reproducible.sh [win32 build folder] (default build/win32).
# Builds only the program (and the libraries under it) in a temporary folder, removed at the end.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/win32}" && pwd)" || exit 1
jobs="${OL_JOBS:-4}"
name=invoker/OrvaneLumoInvoker.exe
failures=0
fail() { echo "check_reproducible: FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$build/$name" ] || { echo "check_reproducible: FAIL: $build/$name is missing" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ol-repro.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Another absolute path of another length for the sources, and the build folder outside them.
src="$work/another/source tree"
out="$work/out-win32"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files of the working tree as they are (changes not yet committed included).
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 cp --parents -t "$src" 2>/dev/null)
else
  tar -C "$root" --exclude=./build -cf - . | tar -C "$src" -xf -
fi

# The win32 preset as it is, with the build folder outside the sources.
if ! { (cd "$src" && cmake --preset win32 -B "$out") &&
       cmake --build "$out" -j "$jobs" --target OrvaneLumoInvoker; } >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  echo "check_reproducible: FAIL: the second build failed" >&2
  exit 1
fi

for file in "$name" "$name.debug"; do
  if ! cmp -s "$build/$file" "$out/$file"; then
    fail "$file differs between $build and $out: $(cmp "$build/$file" "$out/$file" 2>&1 | head -1)"
  fi
done

# No folder of either build inside the shipped file or its debug file.
for file in "$build/$name" "$build/$name.debug" "$out/$name" "$out/$name.debug"; do
  for folder in "$root" "$build" "$src" "$out"; do
    if strings -a "$file" | grep -qF "$folder"; then
      fail "$file names the folder $folder"
    fi
  done
done

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "check_reproducible: $name is the same $(stat -c %s "$build/$name") bytes (sha256" \
     "$(sha256sum "$build/$name" | cut -c1-16)...) built in $build and in $out"
