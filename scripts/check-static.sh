#!/usr/bin/env bash
# Qt-aware static analysis: clazy (levels 0 and 1) over the project's own C++ sources as the
# dev build compiles them, two at a time. Fails on any finding, listing them with a count by
# check. Each file's result is cached per user (${XDG_CACHE_HOME:-~/.cache}/parlora/clazy), keyed
# on its compile command with the checkout's path left out and on the content of the file and of
# every file it includes, so a second run, or a fresh clone elsewhere on the same machine, analyses
# only what changed.
#   PARLORA_CHECK_JOBS=<n>  parallel analyses (default 2)
#   PARLORA_CLAZY_NO_CACHE=1  analyse everything again
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# Checks left out of levels 0 and 1, each with its reason (none so far):
disabled=()
checks="level0,level1"
for check in "${disabled[@]+"${disabled[@]}"}"; do checks+=",no-$check"; done

command -v clazy-standalone >/dev/null || { echo "clazy-standalone missing: run scripts/install-deps.sh" >&2; exit 1; }

# The analysis reads the moc output and the include lists of an up-to-date dev build.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { [ -f build/dev/build.ninja ] || cmake --preset dev; } >"$log" 2>&1 || ! cmake --build --preset dev >"$log" 2>&1; then
  cat "$log" >&2
  echo "check-static: the dev build failed" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT

exec python3 - "$here" "$checks" "${PARLORA_CHECK_JOBS:-2}" <<'PY'
import collections, concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys, time

root, checks, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
build = os.path.join(root, "build", "dev")
cache_dir = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "parlora", "clazy")
use_cache = os.environ.get("PARLORA_CLAZY_NO_CACHE") != "1"
started = time.monotonic()

def ere(text):  # a literal for LLVM's POSIX regular expressions
    return re.sub(r"([.\[\]()*+?^$|{}\\])", r"\\\1", text)

args = ["clazy-standalone", "-p", build, "--checks=" + checks,
        "--header-filter=^" + ere(root) + "/",
        "--ignore-dirs=^" + ere(root) + "/(build|tests/node)",
        "--extra-arg=-Wno-error"]

# Our own translation units: sources in the tree, not generated files in the build tree.
entries = {}
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(root + "/") and not f.startswith(build + "/") and "/build/" not in f[len(root):]:
        entries[f] = e
files = sorted(entries)

# Every file each object was built from, as ninja recorded it (VALID only).
def output_of(e):
    if "output" in e:
        return e["output"]
    cmd = e.get("arguments") or shlex.split(e["command"])
    return cmd[cmd.index("-o") + 1]
objects = {output_of(entries[f]): f for f in files}
deps = {}
text = subprocess.run(["ninja", "-C", build, "-t", "deps", *objects], capture_output=True, text=True).stdout
current = None
for line in text.splitlines():
    if line and not line.startswith(" "):
        obj = line.split(":")[0]
        current = objects.get(obj) if "(VALID)" in line else None
        if current:
            deps[current] = []
    elif current and line.strip():
        deps[current].append(os.path.normpath(os.path.join(build, line.strip())))

# The checkout's own path stays out of keys and cached results, so clones share them.
ROOT = "@ROOT@"
def portable(text):
    return text.replace(ere(root), ROOT).replace(root, ROOT)
def local(text):
    return text.replace(ROOT, root)

digests = {}
def digest(path):
    if path not in digests:
        try:
            if path.startswith(root + "/"):
                with open(path, "rb") as fh:
                    digests[path] = hashlib.sha1(fh.read()).hexdigest()
            else:  # system headers: their size and time change with a package update
                st = os.stat(path)
                digests[path] = f"{st.st_size}:{st.st_mtime_ns}"
        except OSError:
            digests[path] = "missing"
    return digests[path]

tool = subprocess.run(["clazy-standalone", "--version"], capture_output=True, text=True).stdout
def key(f):
    if f not in deps:
        return None
    h = hashlib.sha1()
    e = entries[f]
    for part in [tool, *args, json.dumps(e, sort_keys=True), digest(f)]:
        h.update(portable(part).encode() + b"\0")
    for d in sorted(set(deps[f])):
        h.update(portable(f"{d}={digest(d)}\0").encode())
    return h.hexdigest()

diagnostic = re.compile(r"^(/\S+?):(\d+):(\d+): (warning|error): (.*) \[-W([\w+-]+)\]$")

def analyse(f):
    k = key(f) if use_cache else None
    cached = os.path.join(cache_dir, k + ".json") if k else None
    if cached and os.path.exists(cached):
        os.utime(cached)
        with open(cached) as fh:
            return f, json.loads(local(fh.read())), True
    run = subprocess.run([*args, f], capture_output=True, text=True)
    found = [m.groups() for m in map(diagnostic.match, run.stderr.splitlines()) if m]
    failed = run.returncode != 0 or any(g[3] == "error" for g in found)
    result = {"findings": [list(g) for g in found if g[3] == "warning"],
              "failure": (run.stdout + run.stderr) if failed else ""}
    if cached and not failed:
        os.makedirs(cache_dir, exist_ok=True)
        temporary = f"{cached}.{os.getpid()}.tmp"
        with open(temporary, "w") as fh:
            fh.write(portable(json.dumps(result)))
        os.replace(temporary, cached)
    return f, result, False

findings, failures, from_cache = set(), [], 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for f, result, hit in pool.map(analyse, files):
        from_cache += hit
        findings.update(tuple(x) for x in result["findings"])
        if result["failure"]:
            failures.append((f, result["failure"]))

# Entries no run used for a week go.
if os.path.isdir(cache_dir):
    for name in os.listdir(cache_dir):
        p = os.path.join(cache_dir, name)
        if time.time() - os.path.getmtime(p) > 7 * 86400:
            os.remove(p)

rel = lambda p: os.path.relpath(p, root)
for path, line, col, _, message, check in sorted(findings, key=lambda g: (g[0], int(g[1]), int(g[2]))):
    print(f"{rel(path)}:{line}:{col}: {message} [{check}]")
for f, output in failures:
    print(f"--- clazy could not analyse {rel(f)}:\n{output}", file=sys.stderr)

elapsed = time.monotonic() - started
summary = f"{len(files)} files ({len(files) - from_cache} analysed, {from_cache} cached) in {elapsed:.0f} s"
if findings or failures:
    by_check = collections.Counter(g[5] for g in findings)
    print(f"\nclazy: {len(findings)} findings in {len({g[0] for g in findings})} files, {summary}")
    for check, n in by_check.most_common():
        print(f"  {n:4}  {check}")
    if failures:
        print(f"clazy: {len(failures)} files could not be analysed")
    print("Fix them, or mark a deliberate case with // clazy:exclude=<check> and a reason.")
    sys.exit(1)
print(f"clazy: no findings, {summary}")
PY
