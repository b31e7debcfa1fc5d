#!/usr/bin/python3
"""Start-up of the signed-in main layout beside a minimal Qt Quick window, measured in one run.

Parlora (release build) starts with a stored session of the demo account against a local
parlora-service with demo data; the time is from exec to the first frame of the main layout with
the first load over and the demo server selected (the host's "first-frame ready" line under
PARLORA_REPORT_FIRST_FRAME), the memory the resident size of its process tree at that moment.
The reference is the minimal Qt Quick window of the shared start-up bench (`floor`, one Text
item): exec to its first rendered frame, and its resident size then. Rounds alternate between
the two on one Xvfb, so drift on a shared machine hits both alike.

The session lives in a private D-Bus session with a throw-away unlocked keyring, and a fresh
HOME: nothing of the user's own keyring or data is read or written.

usage: signed_in_startup.py [--rounds N] [--build build/release] [--floor DIR]
needs: Xvfb, dbus-daemon, gnome-keyring-daemon, secret-tool, gdbus, cmake and Qt's development
packages (to build the reference), and the release build (parlora and parlora-service)."""
import argparse, json, os, secrets, select, shutil, signal, statistics, subprocess, sys, tempfile, time
import urllib.request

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


def time_to_line(command, env, marker, stream):
    """Seconds from exec to the output holding `marker` (lower case), and the resident KiB then."""
    t0 = time.monotonic()
    app = subprocess.Popen(command, env=env, stdout=subprocess.PIPE if stream == 'out' else subprocess.DEVNULL,
                           stderr=subprocess.PIPE if stream == 'err' else subprocess.DEVNULL)
    pipe = app.stdout if stream == 'out' else app.stderr
    found = None
    buffer = b''
    try:
        while found is None and time.monotonic() - t0 < 60 and app.poll() is None:
            if not select.select([pipe], [], [], 0.05)[0]:
                continue
            chunk = os.read(pipe.fileno(), 65536)
            if not chunk:
                break
            buffer += chunk
            if marker in buffer.lower():
                found = time.monotonic() - t0
            buffer = buffer[-4096:]
        rss = rss_kib(app.pid) if found is not None else 0
    finally:
        for p in reversed(tree(app.pid)):
            try:
                os.kill(p, signal.SIGKILL)
            except Exception:
                pass
        app.wait()
    if found is None:
        sys.exit(f"signed_in_startup: {command[0]} ended without {marker!r}")
    return found, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=5)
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
    try:
        # The reference window.
        subprocess.run(['cmake', '-S', args.floor, '-B', f'{work}/floor', '-DCMAKE_BUILD_TYPE=Release'],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(['cmake', '--build', f'{work}/floor', '-j2'], check=True, stdout=subprocess.DEVNULL)
        floor = f'{work}/floor/floor'

        env = dict(os.environ)
        for name in ('HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR'):
            env[name] = f'{work}/{name.lower()}'
            os.makedirs(env[name], mode=0o700)
        env['HOME'] = f'{work}/home'
        os.makedirs(env['HOME'], exist_ok=True)

        # A display of the run's own.
        xvfb = subprocess.Popen(['Xvfb', '-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        env['DISPLAY'] = ':' + xvfb.stdout.readline().decode().strip()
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
        floor_env = dict(env, QT_LOGGING_RULES='qt.scenegraph.time.renderloop.debug=true')

        # Two passes, as the shared start-up bench: the default scene graph and the software one.
        for name, extra in (('default scene graph', {}), ('QT_QUICK_BACKEND=software', {'QT_QUICK_BACKEND': 'software'})):
            floor_run = dict(floor_env, **extra)
            app_run = dict(app_env, **extra)
            results = {'floor': [], 'parlora': []}
            # One unmeasured start of each: the file cache warm for both.
            time_to_line([floor], floor_run, b'frame rendered', 'err')
            time_to_line([parlora], app_run, b'first-frame ready', 'out')
            for _ in range(args.rounds):
                results['floor'].append(time_to_line([floor], floor_run, b'frame rendered', 'err'))
                results['parlora'].append(time_to_line([parlora], app_run, b'first-frame ready', 'out'))

            def medians(key):
                return (statistics.median(t for t, _ in results[key]) * 1000,
                        statistics.median(r for _, r in results[key]) / 1024)
            floor_ms, floor_mib = medians('floor')
            app_ms, app_mib = medians('parlora')
            print(f'{name}: {args.rounds} rounds (medians)')
            print(f'  floor (minimal Qt Quick window): {floor_ms:7.1f} ms to first frame, {floor_mib:6.1f} MiB resident')
            print(f'  parlora (signed-in main layout): {app_ms:7.1f} ms to first frame, {app_mib:6.1f} MiB resident')
            print(f'  time ratio {app_ms / floor_ms:.2f} (goal <= 1.5), memory difference '
                  f'{app_mib - floor_mib:+.1f} MiB (goal <= +30)')
        os.kill(bus_pid, signal.SIGTERM)
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
