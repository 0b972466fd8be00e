#!/usr/bin/env bash
# Installs the browser tests' node modules exactly as locked, only when they are
# missing or the lock file changed. Playwright's own browser download is
# skipped: the tests drive Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/../tests/e2e"
stamp=node_modules/.kestrova-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  echo "$want" >"$stamp"
fi
