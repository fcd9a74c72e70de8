#!/bin/sh
# Builds the front end into OUT_DIR. node_modules is shared by every build folder of the
# tree, so installing and building are serialised with a lock on the ui folder, and
# `npm ci` runs only when node_modules is missing or the lock file changed.
# Usage: build-dist.sh OUT_DIR
set -eu
ui_dir=$(cd "$(dirname "$0")" && pwd)
out_dir=$1
npm=${NPM:-npm}

exec 9<"$ui_dir"
flock 9

lock_hash=$(sha256sum "$ui_dir/package-lock.json" | cut -d' ' -f1)
stamp="$ui_dir/node_modules/.murvik-lock-sha256"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  (cd "$ui_dir" && "$npm" ci --no-audit --no-fund --loglevel=error)
  printf '%s\n' "$lock_hash" >"$stamp"
fi

cd "$ui_dir"
"$npm" exec --offline -- vite build --logLevel warn --outDir "$out_dir" --emptyOutDir
