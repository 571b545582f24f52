#!/usr/bin/env bash
# Installs the browser tests' pinned npm packages (package-lock.json) into DEST:
#   tests/browser/npm_ci.sh DEST
# Skipped when DEST already holds this very lock. Nothing downloads a browser: the
# tests drive Debian's chromium, and install scripts are not run at all.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: npm_ci.sh DEST}
command -v npm >/dev/null || { echo "npm_ci.sh: npm is not installed (Debian packages nodejs, npm)" >&2; exit 1; }
mkdir -p "$dest"
if cmp -s "$src/package-lock.json" "$dest/node_modules/.paxion-lock.json"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
export PUPPETEER_SKIP_DOWNLOAD=1 PUPPETEER_SKIP_CHROME_DOWNLOAD=1 PUPPETEER_SKIP_CHROME_HEADLESS_SHELL_DOWNLOAD=1
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.paxion-lock.json
