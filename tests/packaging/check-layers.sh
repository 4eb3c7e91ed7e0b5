#!/usr/bin/env bash
# The folders' order, checked on every source file: a folder includes only the folders below it
# (platform <- engine <- output <- shell/browser/cli; shell and browser make one library and may include
# each other), and Qt stays out of platform, engine and output.
# Usage: check-layers.sh SOURCE_DIR
set -euo pipefail
cd "$1"

allowed() {
  case "$1" in
    platform) echo "platform" ;;
    engine) echo "platform engine" ;;
    output) echo "platform engine output" ;;
    shell | browser) echo "platform engine output shell browser resources" ;;
    cli) echo "platform engine output cli" ;;
  esac
}

failures=0
while IFS= read -r file; do
  folder=${file%%/*}
  permitted=" $(allowed "$folder") "
  while IFS= read -r included; do
    target=${included%%/*}
    if [[ $permitted != *" $target "* ]]; then
      echo "FAIL: $file includes $included ($folder may include only:$permitted)"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
  case "$folder" in
    platform | engine | output)
      if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" >/dev/null; then
        echo "FAIL: $file includes Qt"
        failures=$((failures + 1))
      fi
      ;;
  esac
done < <(find platform engine output shell browser cli -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "$failures" -ne 0 ]; then
  echo "check-layers: $failures include(s) out of order"
  exit 1
fi
echo "check-layers: every include follows the folders' order"
