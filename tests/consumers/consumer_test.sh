#!/usr/bin/env bash
# Installs a build into a throwaway prefix (`cmake --install`), moves the prefix elsewhere (the
# installed package must not depend on where it was put), then configures, builds and runs the
# consumer project of tests/consumers/project against it: C on the shared and on the static
# framework library, C++ on the logging library; natively also a C program built with only
# `pkg-config zem`. For a Windows build the project is cross-built with the same toolchain file
# and its programs run through the runner (wine64).
# Usage: consumer_test.sh <build folder> <project folder> [<toolchain file> <runner> <wine prefix>]
set -euo pipefail
build=$1
project=$2
toolchain=${3:-}
runner=${4:-}
wineprefix=${5:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ol-consumer-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$tmp/installed" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; exit 1; }
mv "$tmp/installed" "$tmp/prefix"
prefix=$tmp/prefix
for f in include/zem/zem.h include/ivra/logger.h include/platform/file.h \
         lib/cmake/OrvaneLumo/OrvaneLumoConfig.cmake lib/pkgconfig/zem.pc; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
if [ -z "$toolchain" ]; then
  [ -L "$prefix/lib/libzem.so" ] && [ -e "$prefix/lib/libzem.so.1" ] || fail "no libzem.so -> .so.1"
  [ ! -e "$prefix/bin/OrvaneLumoInvoker" ] || fail "the invoker was installed"
else
  [ -f "$prefix/bin/zem.dll" ] && [ -f "$prefix/lib/libzem.dll.a" ] || fail "no zem.dll, libzem.dll.a"
fi

configure=(cmake -S "$project" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release)
if [ -n "$toolchain" ]; then
  # The toolchain searches its own root only; the package is named by its folder instead.
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOrvaneLumo_DIR="$prefix/lib/cmake/OrvaneLumo")
else
  configure+=(-DCMAKE_PREFIX_PATH="$prefix")
fi
if ! "${configure[@]}" >"$tmp/configure.log" 2>&1; then
  cat "$tmp/configure.log"; echo "FAIL: the consumer project does not configure"; exit 1
fi
if ! cmake --build "$tmp/build" --parallel 2 >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log"; echo "FAIL: the consumer project does not build"; exit 1
fi

# The log folder as the program sees it: a Windows program gets it through drive Z:.
mkdir "$tmp/logs"
if [ -n "$toolchain" ]; then
  logs="Z:$(tr / '\\' <<<"$tmp/logs")"; sep='\'
  run=("$runner" --prefix "$wineprefix")
  ext=.exe
else
  logs=$tmp/logs; sep=/
  run=()
  ext=
fi
for p in c_consumer_shared c_consumer_static; do
  "${run[@]}" "$tmp/build/$p$ext" "$logs$sep$p.log" || fail "$p exited with $?"
done
"${run[@]}" "$tmp/build/cpp_consumer$ext" "$logs" || fail "cpp_consumer exited with $?"

if [ -z "$toolchain" ]; then
  # pkg-config alone, as a Makefile would use it; the program runs from the (moved) prefix.
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  [ "$(pkg-config --modversion zem)" = 1.0.0 ] || fail "pkg-config zem version"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Werror -o "$tmp/c_consumer_pc" "$project/c_consumer.c" \
     $(pkg-config --cflags --libs zem) -Wl,-rpath,"$prefix/lib" || fail "pkg-config build"
  readelf -d "$tmp/c_consumer_pc" | grep -q 'Shared library: \[libzem.so.1\]' ||
    fail "the pkg-config build does not load libzem.so.1"
  "$tmp/c_consumer_pc" "$tmp/logs/c_consumer_pc.log" || fail "c_consumer_pc exited with $?"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "consumer test passed"
