#!/usr/bin/env bash
# The desktop integration files and the manual page, each checked by its own validator, and the manual
# page checked against what vqu itself prints for every command.
#
#   check-linux-files.sh SOURCE_DIR CONFIGURED_DIR VQU_BINARY PROGRAM_DIR
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: check-linux-files.sh SOURCE_DIR CONFIGURED_DIR VQU_BINARY PROGRAM_DIR" >&2; exit 2; }
source_dir=$1
configured=$2
vqu=$3
program_dir=$4
linux=$source_dir/resources/linux
manual=$linux/vqu.1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli groff python3; do
  command -v "$tool" >/dev/null || { echo "check-linux-files: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done

# desktop-file-validate exits non-zero on errors; hints (two main categories) are allowed.
desktop-file-validate "$configured/velquor-undelete.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$linux/io.velquor.Undelete.metainfo.xml" || fail "appstreamcli validate"

# groff reports warnings on standard error but still exits 0.
warnings=$(groff -man -ww -z "$manual" 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "groff warnings in vqu.1: $warnings"

# The menu entry starts the very executable the polkit action allows, with the GUI kept.
python3 - "$configured" "$program_dir" <<'PY' || fail "desktop file and polkit action disagree"
import configparser, sys, xml.etree.ElementTree as ET
configured, program_dir = sys.argv[1:]
program = program_dir + "/velquor-undelete"
entry = configparser.ConfigParser(interpolation=None, strict=True)
entry.optionxform = str
entry.read(configured + "/velquor-undelete.desktop")
exec_line = entry["Desktop Entry"]["Exec"]
assert exec_line == "pkexec " + program, exec_line
assert entry["Desktop Action without-root"]["Exec"] == program
policy = ET.parse(configured + "/io.velquor.Undelete.policy").getroot()
annotations = {a.get("key"): a.text for a in policy.iter("annotate")}
assert annotations["org.freedesktop.policykit.exec.path"] == program, annotations
assert annotations["org.freedesktop.policykit.exec.allow_gui"] == "true", annotations
for default in policy.iter("defaults"):
    assert [c.text for c in default] == ["auth_admin"] * 3, [c.text for c in default]
PY

# Every command vqu lists has a section of the manual page and the other way round, and every option
# a command's usage names is in the manual page.
rendered=$(groff -man -Tascii -P-c -P-b -P-u "$manual" 2>/dev/null)
listed=$("$vqu" --help | awk '/^Commands:/ {on = 1; next} on && !NF {exit} on {print $1}' | sort)
documented=$(grep -o '^\.SS "vqu [a-z\\-]*' "$manual" | sed 's/^\.SS "vqu //; s/\\//g' | sort)
[ -n "$listed" ] || fail "vqu --help lists no command"
[ "$listed" = "$documented" ] || fail "commands of vqu --help and sections of vqu.1 differ:
$(diff <(echo "$listed") <(echo "$documented") || true)"
for command in $listed; do
  usage=$("$vqu" "$command" --help) || fail "vqu $command --help exited non-zero"
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u); do
    grep -qw -- "$option" <<<"$rendered" || fail "vqu $command takes $option, which vqu.1 does not describe"
  done
done

[ $failures -eq 0 ] || exit 1
echo "linux files: all checks passed"
