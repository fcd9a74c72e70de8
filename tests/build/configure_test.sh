#!/usr/bin/env bash
# Configure stops with the reason when the speech engine cannot be built, and builds
# without it only when asked to. Usage: configure_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# An engine cache that cannot be created: the bundled build fails at once.
out=$(MURVIK_DEPS_CACHE=/proc/murvik-no-cache cmake -S "$src" -B "$work/broken" -G Ninja \
  -DMURVIK_SYSTEM_WHISPER=OFF -DMURVIK_BUILD_TESTS=OFF 2>&1)
rc=$?
if [ $rc -eq 0 ]; then
  echo "FAIL: configure succeeded without a speech engine"; fail=1
elif ! grep -q "whisper.cpp (the speech engine) cannot be built" <<<"$out" ||
     ! grep -q -- "-DMURVIK_WHISPER=OFF" <<<"$out"; then
  echo "FAIL: configure failed without naming the engine:"; echo "$out" | tail -20; fail=1
else
  echo "ok: a missing engine stops configure"
fi

out=$(MURVIK_DEPS_CACHE=/proc/murvik-no-cache cmake -S "$src" -B "$work/off" -G Ninja \
  -DMURVIK_SYSTEM_WHISPER=OFF -DMURVIK_WHISPER=OFF -DMURVIK_BUILD_TESTS=OFF 2>&1)
if [ $? -ne 0 ]; then
  echo "FAIL: configure with -DMURVIK_WHISPER=OFF failed:"; echo "$out" | tail -20; fail=1
elif ! grep -q "left out (built with -DMURVIK_WHISPER=OFF)" <<<"$out"; then
  echo "FAIL: the engine's units were not reported as left out"; fail=1
else
  echo "ok: -DMURVIK_WHISPER=OFF configures without the engine"
fi
exit $fail
