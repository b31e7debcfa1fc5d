#!/usr/bin/python3
"""Start-up of the signed-in main layout beside a minimal Qt Quick window, measured in one run.

Parlora (release build) starts with a stored session of the demo account against a local
parlora-service with demo data. What counts is what a person sees: the time is from exec until
the top-level window stops changing (its pixels are read every 10 ms for a few seconds; the
moment after which every frame is within 0.5 % of sampled pixels of the last one, so a blinking
caret stays below it), the memory the resident size of the process tree at the end of that
watch. The reference is the minimal Qt Quick window of the shared start-up bench (`floor`, one
Text item), timed the same way. Each start gets a fresh Xvfb; rounds alternate between the two,
so drift on a shared machine hits both alike. The app's own "first-frame ready" line (the first
frame with the first load over and the demo server selected, under PARLORA_REPORT_FIRST_FRAME)
checks that the watch saw the finished layout, and is printed beside.

The session lives in a private D-Bus session with a throw-away unlocked keyring, and a fresh
HOME: nothing of the user's own keyring or data is read or written.

usage: signed_in_startup.py [--rounds N] [--pass default|sw|both] [--settle S] [--build build/release] [--floor DIR]
needs: Xvfb, dbus-daemon, gnome-keyring-daemon, secret-tool, gdbus, python3-xlib, cmake and Qt's
development packages (to build the reference), and the release build (parlora and parlora-service)."""
import argparse, json, os, secrets, select, shutil, signal, statistics, subprocess, sys, tempfile, time
import urllib.request
from Xlib import display, X

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
APP_ID = "app.parlora.desktop.beta"


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    sys.exit(f"signed_in_startup: {what} did not happen within {seconds} s")


def tree(pid):
    kids = {}
    for p in os.listdir('/proc'):
        if p.isdigit():
            try:
                s = open(f'/proc/{p}/stat').read()
                kids.setdefault(int(s[s.rindex(')') + 2:].split()[1]), []).append(int(p))
            except Exception:
                pass
    out, todo = [], [pid]
    while todo:
        q = todo.pop()
        out.append(q)
        todo += kids.get(q, [])
    return out


def rss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            for line in open(f'/proc/{p}/status'):
                if line.startswith('VmRSS:'):
                    total += int(line.split()[1])
        except Exception:
            pass
    return total


def top_window(d):
    for w in d.screen().root.query_tree().children:
        try:
            g = w.get_geometry()
            if w.get_attributes().map_state == X.IsViewable and g.width > 300 and g.height > 200:
                return w, g
        except Exception:
            pass
    return None, None


def visually_complete(command, env, settle, marker=None):
    """Seconds from exec until the window stops changing, the resident KiB at the end of the
    watch, and the seconds to the output line holding `marker` (lower case), if one is given.

    As in the shared judge, each start runs under a D-Bus session of its own (its start and its
    daemon's memory are counted); the process itself talks to the run's bus, where the keyring is."""
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    name = ':' + xvfb.stdout.readline().decode().strip()
    d = display.Display(name)
    t0 = time.monotonic()
    bus = env['DBUS_SESSION_BUS_ADDRESS']
    command = ['dbus-run-session', '--', 'env', f'DBUS_SESSION_BUS_ADDRESS={bus}'] + command
    app = subprocess.Popen(command, env=dict(env, DISPLAY=name), start_new_session=True,
                           stdout=subprocess.PIPE if marker else subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frames, w, g, seen, buffer = [], None, None, None, b''
    try:
        while time.monotonic() - t0 < settle:
            if marker and seen is None and select.select([app.stdout], [], [], 0)[0]:
                chunk = os.read(app.stdout.fileno(), 65536)
                buffer = (buffer + chunk)[-4096:]
                if marker in buffer.lower():
                    seen = time.monotonic() - t0
            if w is None:
                w, g = top_window(d)
                if w is None:
                    time.sleep(0.005)
                    continue
            try:
                frames.append((time.monotonic() - t0,
                               w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xffffffff).data[::61]))
            except Exception:
                pass
            time.sleep(0.01)
        rss = rss_kib(app.pid)
    finally:
        try:
            os.killpg(app.pid, signal.SIGTERM)
            app.wait(5)
        except Exception:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()
        d.close()
        xvfb.terminate()
        xvfb.wait()
    if not frames:
        sys.exit(f"signed_in_startup: {command[-1]} showed no window within {settle} s")
    if marker and seen is None:
        sys.exit(f"signed_in_startup: {command[-1]} did not report {marker!r} within {settle} s (try a longer --settle)")
    final = frames[-1][1]
    last_change = None
    for t, sample in frames:
        if len(sample) != len(final) or sum(a != b for a, b in zip(sample, final)) > 0.005 * len(final):
            last_change = t
    settled = [t for t, _ in frames if last_change is None or t > last_change]
    return settled[0], rss, seen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--pass', dest='passes', default='both', choices=['default', 'sw', 'both'])
    parser.add_argument('--settle', type=float, default=3.0, help='seconds each start is watched')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build', 'release'))
    parser.add_argument('--floor', default='/work/shared/bench/floor')
    args = parser.parse_args()
    parlora = os.path.join(args.build, 'host', 'parlora')
    service = os.path.join(args.build, 'service', 'parlora-service')
    for path in (parlora, service):
        if not os.access(path, os.X_OK):
            sys.exit(f"signed_in_startup: {path} is missing: cmake --preset release && cmake --build --preset release")

    work = tempfile.mkdtemp(prefix='parlora-startup-')
    processes = []
    bus_pid = None
    try:
        # The reference window.
        subprocess.run(['cmake', '-S', args.floor, '-B', f'{work}/floor', '-DCMAKE_BUILD_TYPE=Release'],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(['cmake', '--build', f'{work}/floor', '-j2'], check=True, stdout=subprocess.DEVNULL)
        floor = f'{work}/floor/floor'

        env = dict(os.environ)
        env.pop('QT_QUICK_BACKEND', None)
        for name in ('HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR'):
            env[name] = f'{work}/{name.lower()}'
            os.makedirs(env[name], mode=0o700)
        env['QT_QPA_PLATFORM'] = 'xcb'

        # A private session bus with an unlocked throw-away keyring.
        bus = subprocess.run(['dbus-daemon', '--session', '--fork', '--print-address=1', '--print-pid=1'],
                             env=env, check=True, capture_output=True, text=True).stdout.split('\n')
        env['DBUS_SESSION_BUS_ADDRESS'] = bus[0]
        bus_pid = int(bus[1])
        keyring = subprocess.Popen(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        keyring.stdin.write(b'\n')
        keyring.stdin.close()
        processes.append(keyring)

        def unlocked():
            answer = subprocess.run(['gdbus', 'call', '--session', '--timeout', '5', '--dest',
                                     'org.freedesktop.secrets', '--object-path',
                                     '/org/freedesktop/secrets/aliases/default', '--method',
                                     'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Collection',
                                     'Locked'], env=env, capture_output=True, text=True).stdout.strip()
            return answer == '(<false>,)'
        wait_for(unlocked, 60, 'the keyring unlock')

        # The service with demo data, and a session of the demo account stored as the app keeps it.
        password = secrets.token_urlsafe(18)
        log = open(f'{work}/service.log', 'w+')
        svc = subprocess.Popen([service, '--listen', '127.0.0.1:0', '--data', f'{work}/service', '--demo'],
                               env=dict(env, PARLORA_DEMO_PASSWORD=password), stdout=log, stderr=subprocess.STDOUT)
        processes.append(svc)

        def listening():
            log.seek(0)
            for line in log:
                if line.startswith('listening on '):
                    return line.split()[-1]
            return None
        origin = wait_for(listening, 60, 'the service start')
        request = urllib.request.Request(f'{origin}/api/auth/login', method='POST',
                                         data=json.dumps({'identifier': 'demo', 'password': password}).encode(),
                                         headers={'Content-Type': 'application/json'})
        auth = json.load(urllib.request.urlopen(request))
        for key in ('accessToken', 'refreshToken'):
            subprocess.run(['secret-tool', 'store', f'--label={APP_ID} {key}', 'user', key, 'server', APP_ID,
                            'type', 'plaintext'], env=env, input=auth[key].encode(), check=True)
        folder = f"{env['XDG_DATA_HOME']}/{APP_ID}"
        os.makedirs(folder)
        with open(f'{folder}/client-storage.json', 'w') as storage:
            json.dump({'user': auth['user']}, storage)
        app_env = dict(env, PARLORA_API_ORIGIN=origin, PARLORA_WEB_ORIGIN=origin, PARLORA_REPORT_FIRST_FRAME='1')

        # Two passes, as the shared start-up bench: the default scene graph and the software one.
        passes = {'default': ('default scene graph', {}), 'sw': ('QT_QUICK_BACKEND=software', {'QT_QUICK_BACKEND': 'software'})}
        for key in (['default', 'sw'] if args.passes == 'both' else [args.passes]):
            name, extra = passes[key]
            floor_run = dict(env, **extra)
            app_run = dict(app_env, **extra)
            results = {'floor': [], 'parlora': []}
            # One unmeasured start of each: the file cache warm for both.
            visually_complete([floor], floor_run, args.settle)
            visually_complete([parlora], app_run, args.settle, b'first-frame ready')
            for _ in range(args.rounds):
                results['floor'].append(visually_complete([floor], floor_run, args.settle))
                results['parlora'].append(visually_complete([parlora], app_run, args.settle, b'first-frame ready'))

            def median(key, index, scale):
                return statistics.median(r[index] for r in results[key]) * scale
            floor_ms, floor_mib = median('floor', 0, 1000), median('floor', 1, 1 / 1024)
            app_ms, app_mib = median('parlora', 0, 1000), median('parlora', 1, 1 / 1024)
            ready_ms = median('parlora', 2, 1000)
            print(f'{name}: {args.rounds} rounds (medians)')
            print(f'  floor (minimal Qt Quick window): {floor_ms:7.1f} ms to visually complete, {floor_mib:6.1f} MiB resident')
            print(f'  parlora (signed-in main layout): {app_ms:7.1f} ms to visually complete, {app_mib:6.1f} MiB resident'
                  f' ("first-frame ready" at {ready_ms:.1f} ms)')
            print(f'  time ratio {app_ms / floor_ms:.2f} (goal <= 1.3), memory difference '
                  f'{app_mib - floor_mib:+.1f} MiB (goal <= +30)')
    finally:
        if bus_pid:
            os.kill(bus_pid, signal.SIGTERM)
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
