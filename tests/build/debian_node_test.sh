#!/usr/bin/env bash
# The front end builds and its unit tests pass under Debian 12's own Node.js, the one
# scripts/install-deps installs where a machine has none: the page it builds is the page
# this build embeds, file for file. Skipped (77) where the build's node is Debian's own,
# since then every front-end test already runs on it.
# Debian's node is fetched from Debian's archive (apt-get download, kept in CACHE) and run
# from there; it loads some of its own modules from /usr/share/nodejs, so it runs in a
# private mount namespace where that folder is laid over /usr/share.
# Usage: debian_node_test.sh SOURCE_DIR BUILD_DIST CACHE NODE
set -euo pipefail
src=$(realpath "$1") build_dist=$(realpath "$2") cache=$3 build_node=$4
ui=$src/ui

node_path=$(readlink -f "$(command -v "$build_node")")
if owner=$(dpkg-query -S "$node_path" 2>/dev/null) && [[ $owner == nodejs:* ]] &&
   [[ $(dpkg-query -W -f='${Version}' nodejs) == *deb12* ]]; then
  echo "skip: the build's node ($node_path) is Debian 12's own"
  exit 77
fi

version=$(apt-cache madison nodejs | awk -F' *[|] *' '$2 ~ /dfsg.*deb12/ && $3 ~ /debian/ { print $2; exit }')
if [[ -z $version ]]; then
  echo "FAIL: apt knows no Debian 12 nodejs (apt-get update?)"
  exit 1
fi
root=$cache/debian-nodejs-$version
if [[ ! -f $root/.complete ]]; then
  rm -rf "$root" && mkdir -p "$root/debs"
  # nodejs and what it needs beyond the libraries this build already links.
  (cd "$root/debs" && apt-get download -q "nodejs=$version" "libnode108=$version" \
     libc-ares2 libuv1 libicu72 libnghttp2-14 node-acorn node-cjs-module-lexer node-undici)
  for deb in "$root"/debs/*.deb; do dpkg-deb -x "$deb" "$root/fs"; done
  rm -rf "$root/debs"
  touch "$root/.complete"
fi

ns=(unshare -m --propagation private)
[[ $(id -u) -eq 0 ]] || ns=(unshare -rm --propagation private)
if ! "${ns[@]}" true 2>/dev/null; then
  echo "skip: no private mount namespace here ($(id -un)), so Debian's node cannot be run beside this one"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$root/fs/usr/bin/node" "$work/bin/node"

# shellcheck disable=SC2016
"${ns[@]}" bash -euo pipefail -c '
  root=$1 work=$2 ui=$3 build_dist=$4
  mount -t overlay overlay -o "lowerdir=$root/fs/usr/share:/usr/share" /usr/share
  export PATH=$work/bin:$PATH LD_LIBRARY_PATH=$root/fs/usr/lib/x86_64-linux-gnu
  echo "node $(node --version) from $root"
  [[ $(node -p "process.versions.node") == 18.* ]] || { echo "FAIL: not Node.js 18"; exit 1; }
  cd "$ui"
  # The lock that build-dist.sh holds while it installs node_modules.
  exec 9<"$ui"
  flock -s 9
  node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$work/dist" --emptyOutDir
  if ! diff -r "$build_dist" "$work/dist"; then
    echo "FAIL: the page built under Node.js 18 differs from this build'"'"'s page"
    exit 1
  fi
  echo "ok: the page built under Node.js 18 is this build'"'"'s page"
  MURVIK_UI_DIST=$work/dist node --import ./test/register-jsx.mjs --test test/*.test.js
' debian-node "$root" "$work" "$ui" "$build_dist"
