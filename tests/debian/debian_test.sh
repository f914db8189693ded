#!/usr/bin/env bash
# The Debian packages built from the tree (debian/): dpkg-buildpackage in a copy of the tree (as
# the README says, with the package's check, then again with nocheck),
# lintian with no error, then, as root, `apt-get install ./*.deb`, the README's C program and the
# guide's C++ program (docs/ivra.md) built with pkg-config and a CMake project built with
# find_package against the installed packages and run, and the packages purged again, leaving
# none of their files. Exit 77 (skipped, CTest SKIP_RETURN_CODE) after the build and lintian when
# not root: installing needs it.
# Usage: debian_test.sh <source tree>
set -euo pipefail
source=$1
for tool in dpkg-buildpackage lintian dh; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup)"; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ol-debian-test.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    apt-get -o DPkg::Lock::Timeout=600 remove --purge -y -qq libzem1 liborvanelumo-dev >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One version: the package's is the project's.
version=$(sed -n 's/^project(OrvaneLumo VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
package_version=$(cd "$source" && dpkg-parsechangelog -S Version)
[ "$package_version" = "$version" ] ||
  fail "debian/changelog says $package_version, project() says $version"

mkdir "$tmp/src"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$tmp/src" -xf -
# The README's command, with the package's check (parallel=3 only spreads the build over cores).
if ! (cd "$tmp/src" && DEB_BUILD_OPTIONS="parallel=3" dpkg-buildpackage -us -uc -b) \
     >"$tmp/build.log" 2>&1; then
  tail -n 40 "$tmp/build.log"; echo "FAIL: dpkg-buildpackage -us -uc -b"; exit 1
fi
grep -q "^check: the README's program and ivra_first built" "$tmp/build.log" ||
  fail "dpkg-buildpackage ran no check (debian/check-build)"
# With nocheck: the build again from the configure step on (the compiled objects kept, so it is
# cheap), without the check, and its packages.
rm -f "$tmp/src/debian/debhelper-build-stamp" "$tmp"/*.deb
if ! (cd "$tmp/src" && DEB_BUILD_OPTIONS="parallel=3 nocheck" dpkg-buildpackage -us -uc -b -nc) \
     >"$tmp/build-nocheck.log" 2>&1; then
  tail -n 40 "$tmp/build-nocheck.log"; echo "FAIL: dpkg-buildpackage with nocheck"; exit 1
fi
grep -q "dh_auto_configure" "$tmp/build-nocheck.log" || fail "the nocheck build did not build again"
! grep -q "^check:" "$tmp/build-nocheck.log" || fail "nocheck still ran the package's check"
debs=("$tmp"/libzem1_*.deb "$tmp"/liborvanelumo-dev_*.deb)
for deb in "${debs[@]}"; do [ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }; done
if ! lintian --fail-on error "${debs[@]}" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log"; fail "lintian reports errors"
fi
cat "$tmp/lintian.log"
contents=$(dpkg -c "$tmp"/libzem1_*.deb; dpkg -c "$tmp"/liborvanelumo-dev_*.deb)
for f in libzem.so.1 "libzem.so.${version%.*}" include/zem/zem.h include/ivra/logger.h libzem.a \
         libivra_logger.a cmake/OrvaneLumo/OrvaneLumoConfig.cmake pkgconfig/zem.pc pkgconfig/ivra.pc; do
  grep -q "$f" <<<"$contents" || fail "not packaged: $f"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the packages needs root (built and checked by lintian only)"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi
if dpkg -s libzem1 >/dev/null 2>&1 || dpkg -s liborvanelumo-dev >/dev/null 2>&1; then
  echo "FAIL: the packages are installed already; not touching them"; exit 1
fi
installed=1
if ! (cd "$tmp" && apt-get -o DPkg::Lock::Timeout=600 install -y -qq ./libzem1_*.deb \
        ./liborvanelumo-dev_*.deb) >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"; echo "FAIL: apt-get install ./*.deb"; exit 1
fi

# The README's C program as it stands there, built as the README says.
mkdir "$tmp/readme"
awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' "$source/README.md" >"$tmp/readme/app.c"
grep -q ZEMFileLoggerNew "$tmp/readme/app.c" || fail "no C program found in the README"
log=$(sed -n 's/.*ZEMFileLoggerNew("\([^"]*\)".*/\1/p' "$tmp/readme/app.c")
rm -f "$log"
# shellcheck disable=SC2046
if cc -o "$tmp/readme/app" "$tmp/readme/app.c" $(pkg-config --cflags --libs zem) >"$tmp/readme/build.log" 2>&1; then
  grep -q 'libzem.so.1' <<<"$(ldd "$tmp/readme/app")" || fail "the README's program does not load libzem.so.1"
  "$tmp/readme/app" || fail "the README's program exited with $?"
  grep -q ' | hello, log' "$log" || fail "the README's program logged nothing to $log"
  rm -f "$log"
else
  cat "$tmp/readme/build.log"; fail "the README's program does not build with pkg-config zem"
fi

# The guide's C++ program with pkg-config ivra.
mkdir "$tmp/first" "$tmp/first/logs"
# shellcheck disable=SC2046
if c++ -std=c++17 -o "$tmp/first/ivra_first" "$source/docs/examples/ivra_first.cpp" \
     $(pkg-config --cflags --libs ivra) >"$tmp/first/build.log" 2>&1; then
  "$tmp/first/ivra_first" "$tmp/first/logs" >/dev/null || fail "ivra_first exited with $?"
  grep -q 'worker 2 could not finish' "$tmp/first/logs/app.log" || fail "ivra_first logged nothing"
else
  cat "$tmp/first/build.log"; fail "the guide's program does not build with pkg-config ivra"
fi

# A CMake project with find_package(OrvaneLumo 4.5), nothing pointing at the packages' place.
if cmake -S "$source/tests/consumers/project" -B "$tmp/project" -G Ninja >"$tmp/project.log" 2>&1 &&
   cmake --build "$tmp/project" >>"$tmp/project.log" 2>&1; then
  "$tmp/project/c_consumer_shared" "$tmp/c_shared.log" || fail "c_consumer_shared exited with $?"
  "$tmp/project/c_consumer_static" "$tmp/c_static.log" || fail "c_consumer_static exited with $?"
  "$tmp/project/cpp_consumer" "$tmp" || fail "cpp_consumer exited with $?"
else
  tail -n 30 "$tmp/project.log"; fail "the CMake project does not build against the packages"
fi

# Removed cleanly: purged, and none of their files left.
files=$(dpkg -L libzem1 liborvanelumo-dev | while read -r f; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done)
if ! apt-get -o DPkg::Lock::Timeout=600 remove --purge -y -qq libzem1 liborvanelumo-dev \
       >"$tmp/remove.log" 2>&1; then
  cat "$tmp/remove.log"; fail "apt-get remove --purge"
fi
installed=0
for p in libzem1 liborvanelumo-dev; do
  ! dpkg -s $p >/dev/null 2>&1 || fail "$p is still installed"
done
while read -r f; do
  [ -z "$f" ] || [ ! -e "$f" ] || fail "left behind: $f"
done <<<"$files"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "debian test passed"
