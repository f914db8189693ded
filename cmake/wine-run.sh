#!/usr/bin/env bash
# Runs a Windows program under Wine (the build's cross-compiling emulator), 64-bit or 32-bit: the
# prefix is a 64-bit one, and wine64 hands a 32-bit program to the 32-bit loader (wine32), which
# runs under qemu-i386 through binfmt_misc (scripts/setup). One persistent wineserver per prefix,
# started under a lock with its output sent away, so that CTest does not wait on Wine's background
# processes.
#
# Usage: wine-run.sh [--prefix DIR] program.exe [args...]
#        wine-run.sh [--prefix DIR] --kill     stops the prefix's server and its processes
# The build passes --prefix <build folder>/wineprefix; scripts/test removes that folder before each
# run, so every run starts from a fresh prefix. A WINEPREFIX set in the environment wins.
#
# Why it is built this way (measured with Wine 8.0):
# - Background processes (services.exe, winedevice.exe, plugplay.exe, rpcss.exe ...) start with
#   the first Windows program of a server and keep its standard output and error. If that were a
#   test, CTest would wait for the pipe to close: seconds per test, or a hang. So whenever this
#   script starts a server it also runs one throwaway program with all output on /dev/null, and
#   the background processes inherit that instead.
# - The server must not inherit the lock's descriptor (9>&-), else it holds the lock for ever.
# - With -p600 the server and its background processes end 10 minutes after the last program;
#   the next run starts them again (and warms up again).
# - /usr/lib/wine/wine64 always: it starts every 64-bit program itself and hands a 32-bit one
#   to /usr/lib/wine/wine, so that both kinds share the prefix's one 64-bit server. A 32-bit
#   process starts in about 0.3-0.4 s under emulation (a 64-bit one in 0.07 s), and a new prefix
#   takes longer, since its 32-bit half is set up too.
set -u

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

default_prefix="${TMPDIR:-/tmp}/ol-wineprefix-$(id -u)"
if [ "${1:-}" = "--prefix" ]; then
  if [ $# -lt 2 ]; then echo "wine-run.sh: --prefix needs a folder" >&2; exit 125; fi
  default_prefix="$2"
  shift 2
fi
WINEPREFIX="${WINEPREFIX:-$default_prefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

if [ "${1:-}" = "--kill" ]; then
  [ -d "$WINEPREFIX" ] || exit 0
  "$WINESERVER" -k </dev/null >/dev/null 2>&1
  exit 0
fi
if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh [--prefix DIR] program.exe [args...] | --kill" >&2
  exit 125
fi

# wineserver refuses a prefix folder that does not exist yet.
mkdir -p "$WINEPREFIX" || exit 125

(
  flock 9 || exit 125
  warm_up=0
  # Exit status 0: a new server was started for this prefix; otherwise one serves it already.
  if "$WINESERVER" -p600 9>&- </dev/null >/dev/null 2>&1; then warm_up=1; fi
  [ -e "$WINEPREFIX/.ol-warm" ] || warm_up=1
  if [ "$warm_up" = 1 ]; then
    # Creates the prefix on first use (6-9 s) and starts the background processes, detached from
    # the caller's output.
    "$WINE" cmd /c exit 9>&- </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.ol-warm"
  fi
) 9>"$WINEPREFIX.lock" || exit 125

exec "$WINE" "$@"
