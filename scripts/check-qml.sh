#!/usr/bin/env bash
# Runs qmllint over every QML module of the dev build (the <module>_qmllint_json targets
# that qt_add_qml_module creates) and fails on any warning, listing them with a count by
# kind. The JSON reports are read rather than qmllint's exit status, which some Qt
# versions leave at 0 on warnings.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build=build/dev

[ -f "$build/build.ninja" ] || cmake --preset dev >/dev/null
rm -f "$build"/*_qmllint.json
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# -k 0: every module is linted even after one reports warnings.
status=0
cmake --build --preset dev --target all_qmllint_json -- -k 0 >"$log" 2>&1 || status=$?

python3 - "$here" "$build" "$status" "$log" <<'PY'
import collections, glob, json, os, re, sys

root, build, status, log = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
reports = sorted(glob.glob(os.path.join(build, "*_qmllint.json")))
findings, infos, kinds = [], 0, collections.Counter()
for report in reports:
    for f in json.load(open(report))["files"]:
        for w in f["warnings"]:
            if w["type"] == "info":
                infos += 1
                continue
            path = os.path.relpath(f["filename"], root)
            findings.append((path, w.get("line", 0), w.get("column", 0), w["type"], w["message"]))
            kinds[re.sub(r'"[^"]*"', '"…"', w["message"])] += 1

for path, line, column, kind, message in sorted(findings):
    print(f"{path}:{line}:{column}: {kind}: {message}")
note = f" ({infos} infos not counted)" if infos else ""
if findings:
    print(f"\nqmllint: {len(findings)} warnings in {len({f[0] for f in findings})} files"
          f" of {len(reports)} modules{note}")
    for kind, n in kinds.most_common():
        print(f"  {n:4}  {kind}")
    sys.exit(1)
if status != 0:
    sys.stdout.write(open(log).read())
    print(f"qmllint: the lint targets failed (status {status}) without reporting warnings")
    sys.exit(1)
print(f"qmllint: {len(reports)} modules clean{note}")
PY
