#!/usr/bin/env bash
# The installer end to end: signs a copy of the product's program with a throwaway certificate,
# builds the MSI from it (scripts/msi), signs the MSI (scripts/sign), and checks the package (its
# signature, the program's file version in the File table); then, in a fresh Wine prefix, installs
# it with the 32-bit `msiexec /i /qn`, checks the installed layout and the uninstall entry, and
# uninstalls it with `msiexec /x /qn`, after which the prefix must hold every file and folder it
# held before and no other (but Wine's own cache folder C:\windows\Installer), and no uninstall
# entry. Then upgrades in the same prefix: packages of the same program for 4.5.0.814 (with
# CRASHDUMPS=1: WER's LocalDumps key), 4.5.0.815, 4.5.0.814 again (a downgrade: refused) and
# 4.5.1.0 (CRASHDUMPS=1) installed one after the other leave one uninstall entry, of the newest;
# uninstalling the last leaves the prefix as it was and removes the key. Two scripts/msi runs for
# one version give one ProductCode and package code.
# Usage: check_msi.sh PRODUCT_BUILD WORK_FOLDER   (the prefix is WORK_FOLDER/wineprefix, removed
# at the end)
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
product="$(cd "$1" && pwd)" work="$2"
runner="$root/cmake/wine-run.sh"
prefix="$work/wineprefix"
failures=0
fail() { echo "check_msi: FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$product/invoker/OrvaneLumoInvoker.exe" ] ||
  { echo "check_msi: FAIL: $product/invoker/OrvaneLumoInvoker.exe is missing" >&2; exit 1; }
"$runner" --prefix "$prefix" --kill
rm -rf "$work"
mkdir -p "$work/build/invoker"
trap '"$runner" --prefix "$prefix" --kill; rm -rf "$prefix" "$prefix.lock"' EXIT
wine() { "$runner" --prefix "$prefix" "$@" </dev/null; }

# A build folder with the program's unsigned bytes and the product's version.
program="$work/build/invoker/OrvaneLumoInvoker.exe"
osslsigncode remove-signature -in "$product/invoker/OrvaneLumoInvoker.exe" -out "$program" \
  >/dev/null 2>&1 || cp "$product/invoker/OrvaneLumoInvoker.exe" "$program"
grep '^CMAKE_PROJECT_VERSION:' "$product/CMakeCache.txt" >"$work/build/CMakeCache.txt"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$work/build/CMakeCache.txt")

(umask 077 && openssl req -x509 -newkey rsa:3072 -nodes -days 2 \
   -subj "/CN=OrvaneLumo throwaway installer signer" \
   -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
   -addext "extendedKeyUsage=critical,codeSigning" \
   -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1) || fail "openssl req failed"
sign() {
  env -u OL_SIGN_PKCS12 -u OL_SIGN_PKCS11_MODULE -u OL_SIGN_PASSWORD -u OL_SIGN_TIMESTAMP_URL \
    OL_SIGN_CERT="$work/cert.pem" OL_SIGN_KEY="$work/key.pem" \
    "$root/scripts/sign" "$work/build" "$1" >/dev/null
}
msi="$work/build/installer/OrvaneLumo.msi"
sign "$program" && "$root/scripts/msi" "$work/build" >/dev/null && sign "$msi" ||
  { echo "check_msi: FAIL: signing or building the package failed" >&2; exit 1; }
osslsigncode verify -CAfile "$work/cert.pem" -in "$msi" >/dev/null 2>&1 ||
  fail "the package's signature does not verify"
row=$(msiinfo export "$msi" File | grep '^OrvaneLumoInvoker.exe	')
[ "$(cut -f5 <<<"$row")" = "$version" ] ||
  fail "the File table gives the program the version \"$(cut -f5 <<<"$row")\", not $version"

# A fresh prefix, as it was before the package came.
wine cmd /c exit >/dev/null 2>&1
inventory() { (cd "$prefix/drive_c" && find . -path ./windows/Installer -prune -o -print | sort); }
uninstall_entries() {
  for view in 32 64; do
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:$view 2>/dev/null
  done | grep -c "OrvaneLumo Invoker"
}
inventory >"$work/before.txt"

msi_windows="Z:${msi//\//\\}"
wine 'C:\windows\syswow64\msiexec.exe' /i "$msi_windows" /qn >"$work/install.log" 2>&1 ||
  fail "msiexec /i failed (status $?)"
installed="$prefix/drive_c/Program Files (x86)/Orvane/OrvaneLumo/OrvaneLumoInvoker.exe"
cmp -s "$installed" "$program" || fail "the installed program is not the signed program"
[ -d "$prefix/drive_c/Program Files (x86)/Common Files/Orvane" ] ||
  fail "the maker folder Common Files\\Orvane was not made"
[ "$(uninstall_entries)" -ge 1 ] || fail "no uninstall entry for OrvaneLumo Invoker"
inventory >"$work/installed.txt"
added=$(comm -13 "$work/before.txt" "$work/installed.txt")
want="./Program Files (x86)/Common Files/Orvane
./Program Files (x86)/Orvane
./Program Files (x86)/Orvane/OrvaneLumo
./Program Files (x86)/Orvane/OrvaneLumo/OrvaneLumoInvoker.exe"
[ "$added" = "$want" ] || fail "the installation added other than the layout: $added"

wine 'C:\windows\syswow64\msiexec.exe' /x "$msi_windows" /qn >"$work/uninstall.log" 2>&1 ||
  fail "msiexec /x failed (status $?)"
inventory >"$work/after.txt"
diff -q "$work/before.txt" "$work/after.txt" >/dev/null ||
  fail "the uninstall left this behind or took this away: $(diff "$work/before.txt" "$work/after.txt" | grep '^[<>]')"
[ "$(uninstall_entries)" -eq 0 ] || fail "the uninstall entry is still there"

# Upgrades. A package of the signed program per version (scripts/msi takes the version from the
# build folder's cache).
package() {  # version -> $work/v<version>/installer/OrvaneLumo.msi
  local folder="$work/v$1"
  mkdir -p "$folder/invoker"
  cp "$program" "$folder/invoker/"
  echo "CMAKE_PROJECT_VERSION:STATIC=$1" >"$folder/CMakeCache.txt"
  "$root/scripts/msi" "$folder" >/dev/null || fail "scripts/msi failed for $1"
}
codes() { echo "$(msiinfo export "$1" Property | grep '^ProductCode')" "$(msiinfo suminfo "$1" | grep 'Revision')"; }
for v in 4.5.0.814 4.5.0.815 4.5.1.0; do package $v; done
first=$(codes "$work/v4.5.0.815/installer/OrvaneLumo.msi")
package 4.5.0.815
[ "$first" = "$(codes "$work/v4.5.0.815/installer/OrvaneLumo.msi")" ] ||
  fail "two scripts/msi runs for one version gave two ProductCodes or package codes"
[ "$(codes "$work/v4.5.0.814/installer/OrvaneLumo.msi")" != "$first" ] ||
  fail "4.5.0.814 and 4.5.0.815 have the same ProductCode"
windows() { local p="$work/v$1/installer/OrvaneLumo.msi"; echo "Z:${p//\//\\}"; }
msiexec() { wine 'C:\windows\syswow64\msiexec.exe' "$@" >>"$work/upgrade.log" 2>&1; }
versions() {  # the DisplayVersion of every OrvaneLumo Invoker uninstall entry, both views
  for view in 32 64; do
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:$view 2>/dev/null |
      tr -d '\r' | awk '/^HKEY/ { ours = 0 } /DisplayName.*OrvaneLumo Invoker/ { ours = 1 }
                        /DisplayVersion/ { v = $NF } ours && v { print v; ours = 0; v = "" }'
  done | sort -u | tr '\n' ' '
}
dumps_key='HKLM\SOFTWARE\Microsoft\Windows\Windows Error Reporting\LocalDumps\OrvaneLumoInvoker.exe'
local_dumps() { wine reg query "$dumps_key" /reg:64 2>/dev/null | tr -d '\r' | awk '/^ / && NF >= 3 { print $1, $2, $3 }' | sort | tr '\n' ' '; }
want_dumps='DumpCount REG_DWORD 0xa DumpFolder REG_EXPAND_SZ %LOCALAPPDATA%\CrashDumps DumpType REG_DWORD 0x1 '
table="version installed | msiexec status | uninstall entries (DisplayVersion) | LocalDumps key"
step() {  # label want-versions [want-dumps]
  local got dumps
  got=$(versions) dumps=$(local_dumps)
  table+=$'\n'"$1 | $status | $got| ${dumps:-none}"
  [ "$got" = "$2" ] || fail "$1: uninstall entries \"$got\", not \"$2\""
  [ $# -lt 3 ] || [ "$dumps" = "$3" ] || fail "$1: LocalDumps key \"$dumps\", not \"$3\""
}
msiexec /i "$(windows 4.5.0.814)" /qn CRASHDUMPS=1; status=$?
[ $status = 0 ] || fail "4.5.0.814 (CRASHDUMPS=1): msiexec /i failed ($status)"
step "4.5.0.814, CRASHDUMPS=1" "4.5.814 " "$want_dumps"
msiexec /i "$(windows 4.5.0.815)" /qn; status=$?
[ $status = 0 ] || fail "4.5.0.815 over 4.5.0.814: msiexec /i failed ($status)"
# Windows keeps the key through an upgrade (the old product's removal runs with
# UPGRADINGPRODUCTCODE set); Wine sets no UPGRADINGPRODUCTCODE there, so the key is not asserted.
step "4.5.0.815" "4.5.815 "
msiexec /i "$(windows 4.5.0.814)" /qn; status=$?
[ $status != 0 ] || fail "4.5.0.814 over 4.5.0.815: the downgrade was not refused"
step "4.5.0.814 (downgrade)" "4.5.815 "
msiexec /i "$(windows 4.5.1.0)" /qn CRASHDUMPS=1; status=$?
[ $status = 0 ] || fail "4.5.1.0 over 4.5.0.815: msiexec /i failed ($status)"
step "4.5.1.0, CRASHDUMPS=1" "4.5.1000 " "$want_dumps"
cmp -s "$installed" "$program" || fail "after the upgrades the installed program is not the signed program"
msiexec /x "$(windows 4.5.1.0)" /qn; status=$?
[ $status = 0 ] || fail "msiexec /x of 4.5.1.0 failed ($status)"
step "uninstall 4.5.1.0" "" ""
inventory >"$work/after-upgrades.txt"
diff -q "$work/before.txt" "$work/after-upgrades.txt" >/dev/null ||
  fail "the upgrades' uninstall left this behind or took this away: $(diff "$work/before.txt" "$work/after-upgrades.txt" | grep '^[<>]')"
echo "check_msi: upgrades:"
sed 's/^/  /' <<<"$table"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "check_msi: OrvaneLumo.msi ($(stat -c %s "$msi") bytes, signed, file version $version)" \
     "installed the signed program and the maker folder per machine, and its uninstall left" \
     "nothing behind"
