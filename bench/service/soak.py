#!/usr/bin/python3
"""Soak of a running parlora-service on loopback: chat traffic beside hostile clients, with figures.

The script starts its own parlora-service (a throw-away data directory, a free port), registers
--clients well-behaved users, creates one server whose first text channel everyone joins through
an invite, opens one realtime hub connection per user (negotiate, WebSocket, JSON hub handshake,
JoinServer and JoinChannel as the client does) and then, for --seconds, has every user post a
message over HTTP every --interval seconds while all of them read their hub sockets. At the same
time three kinds of hostile traffic run, each bounded:

  slow readers  hub connections (members of the channel) that stop reading their socket after
                joining, with small receive buffers; they keep sending keep-alive pings
  oversized     POSTs announcing Content-Length 100 MB on the messages route (expected: 413)
  login flood   parallel sign-ins with wrong passwords, against a real account and unknown names

Figures: for every message, the latency from just before its POST is written to its NewMessage
event on every other well-behaved hub socket (p50/p99/max), messages lost (expected 0) and
duplicated, the POST latency, the service's resident size (VmRSS every second, VmHWM), the
refusals the hostile clients saw, and the generator's own event-loop lag (this is one Python
process: when its loop lags, latencies include that lag).

The service runs with its production limits (it has no options to lift them), so the load is
shaped to fit them:
  - messages: 20 per user at once, one back per second -> each user sends every --interval s
    (default 3, at least 1);
  - registrations: 5 per client address per hour, and HTTP connections: 64 per address (hub
    sockets included) -> every client binds its sockets to its own loopback source address,
    127.10.x.y for well-behaved users (4 users per address), 127.20.x.y for slow readers,
    127.21.x.y / 127.22.x.y for the oversized and login-flood clients (Linux routes all of 127/8
    to the loopback device);
  - each user's HTTP requests go over one kept-alive connection; hub connections per user: 1;
  - password hashing queue (32): registrations run a few at a time and retry on 503;
  - access tokens live 15 min by default -> --access-token-ttl covers the run.

usage: soak.py --service-binary PATH [--clients 200] [--slow-readers 20] [--oversized 10]
               [--login-flood 10] [--seconds 60] [--interval 3] [--drain 15]
               [--oversized-requests 5] [--flood-attempts 60] [--keep-data]
Python 3 standard library only."""
import argparse
import asyncio
import base64
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from collections import Counter
from urllib.parse import quote

RS = b"\x1e"
USERS_PER_ADDRESS = 4          # registrations: 5 per address per hour
PASSWORD = "soak-password-123"
OVERSIZED_LENGTH = 100 * 1000 * 1000
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def address(block, k):
    """The k-th loopback source address of a block (127.<block>.x.y)."""
    return f"127.{block}.{k // 250}.{k % 250 + 1}"


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    rank = max(0, min(len(sorted_values) - 1, int(round(p / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[rank]


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds == seconds else "n/a"


def summary(values):
    v = sorted(values)
    if not v:
        return "n/a (no samples)"
    return f"p50 {ms(percentile(v, 50))}  p99 {ms(percentile(v, 99))}  max {ms(v[-1])}  (n={len(v)})"


# ---------------------------------------------------------------------------------------------
# HTTP/1.1 over one kept-alive connection

class HttpError(Exception):
    pass


async def read_head(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    if len(parts) < 2 or not parts[0].startswith("HTTP/"):
        raise HttpError(f"bad status line {lines[0]!r}")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return int(parts[1]), headers


async def read_body(reader, headers):
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = bytearray()
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            if size == 0:
                await reader.readuntil(b"\r\n")
                return bytes(body)
            body += await reader.readexactly(size)
            await reader.readexactly(2)
    length = int(headers.get("content-length", "0") or 0)
    return await reader.readexactly(length) if length else b""


class Http:
    def __init__(self, host, port, source):
        self.host, self.port, self.source = host, port, source
        self.reader = self.writer = None
        self.lock = asyncio.Lock()

    async def _open(self):
        self.reader, self.writer = await asyncio.open_connection(
            self.host, self.port, local_addr=(self.source, 0))

    def close(self):
        if self.writer:
            self.writer.close()
        self.reader = self.writer = None

    async def request(self, method, path, body=None, token=None, timeout=30.0):
        """(status, headers, parsed JSON or raw bytes, seconds). Retries once on a stale kept-alive
        connection that closed before answering."""
        payload = b"" if body is None else json.dumps(body).encode()
        head = [f"{method} {path} HTTP/1.1", f"Host: {self.host}:{self.port}", "Accept: application/json"]
        if token:
            head.append(f"Authorization: Bearer {token}")
        if body is not None:
            head.append("Content-Type: application/json")
        if body is not None or method in ("POST", "PUT", "PATCH"):
            head.append(f"Content-Length: {len(payload)}")
        data = ("\r\n".join(head) + "\r\n\r\n").encode() + payload
        async with self.lock:
            for attempt in (0, 1):
                reused = self.writer is not None
                if not reused:
                    await self._open()
                start = time.monotonic()
                try:
                    self.writer.write(data)
                    await self.writer.drain()
                    status, headers = await asyncio.wait_for(read_head(self.reader), timeout)
                    raw = await asyncio.wait_for(read_body(self.reader, headers), timeout)
                except (asyncio.IncompleteReadError, ConnectionError) as e:
                    self.close()
                    if reused and attempt == 0 and (not isinstance(e, asyncio.IncompleteReadError)
                                                    or not e.partial):
                        continue
                    raise
                except BaseException:
                    self.close()
                    raise
                elapsed = time.monotonic() - start
                if headers.get("connection", "").lower() == "close":
                    self.close()
                parsed = raw
                if raw and headers.get("content-type", "").startswith("application/json"):
                    try:
                        parsed = json.loads(raw)
                    except ValueError:
                        pass
                return status, headers, parsed, elapsed
        raise HttpError("unreachable")


async def call(http, method, path, body=None, token=None, expect=(200, 201, 204), retries=20):
    """A setup request: retried on 429/503 after Retry-After, fails on any other status."""
    for _ in range(retries):
        status, headers, parsed, _ = await http.request(method, path, body, token)
        if status in expect:
            return parsed
        if status in (429, 503):
            await asyncio.sleep(float(headers.get("retry-after", "1") or 1) + random.random() * 0.5)
            continue
        raise HttpError(f"{method} {path} answered {status}: {parsed!r}")
    raise HttpError(f"{method} {path} still refused after {retries} tries")


# ---------------------------------------------------------------------------------------------
# WebSocket client framing (RFC 6455: masked client frames; text, close, ping, pong)

def masked(payload, key):
    n = len(payload)
    if n == 0:
        return b""
    k = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(k, "big")).to_bytes(n, "big")


def frame(opcode, payload):
    key = os.urandom(4)
    n = len(payload)
    if n < 126:
        head = struct_pack(0x80 | opcode, 0x80 | n)
    elif n < 65536:
        head = struct_pack(0x80 | opcode, 0x80 | 126) + n.to_bytes(2, "big")
    else:
        head = struct_pack(0x80 | opcode, 0x80 | 127) + n.to_bytes(8, "big")
    return head + key + masked(payload, key)


def struct_pack(a, b):
    return bytes((a, b))


class WebSocket:
    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.closed = False
        self.close_reason = None

    @staticmethod
    async def connect(host, port, source, path, rcvbuf=None, limit=2 ** 16):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            if rcvbuf:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            sock.bind((source, 0))
            sock.setblocking(False)
            await asyncio.get_running_loop().sock_connect(sock, (host, port))
        except BaseException:
            sock.close()
            raise
        reader, writer = await asyncio.open_connection(sock=sock, limit=limit)
        key = base64.b64encode(os.urandom(16))
        writer.write((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Key: {key.decode()}\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        await writer.drain()
        status, headers = await asyncio.wait_for(read_head(reader), 20)
        if status != 101:
            body = await read_body(reader, headers)
            writer.close()
            raise HttpError(f"WebSocket upgrade answered {status}: {body[:200]!r}")
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest()).decode()
        if headers.get("sec-websocket-accept") != accept:
            writer.close()
            raise HttpError(f"WebSocket upgrade with a wrong Sec-WebSocket-Accept: {headers!r} expected {accept}")
        return WebSocket(reader, writer)

    def send_text(self, text):
        if self.closed or self.writer.transport.is_closing():
            return False
        self.writer.write(frame(0x1, text.encode() if isinstance(text, str) else text))
        return True

    async def receive(self):
        """The next text or binary message as bytes; None once closed. Answers pings and closes."""
        message = bytearray()
        while True:
            b0, b1 = await self.reader.readexactly(2)
            opcode, n = b0 & 0x0F, b1 & 0x7F
            if n == 126:
                n = int.from_bytes(await self.reader.readexactly(2), "big")
            elif n == 127:
                n = int.from_bytes(await self.reader.readexactly(8), "big")
            key = await self.reader.readexactly(4) if b1 & 0x80 else None
            payload = await self.reader.readexactly(n) if n else b""
            if key:
                payload = masked(payload, key)
            if opcode == 0x9:  # ping
                if not self.writer.transport.is_closing():
                    self.writer.write(frame(0xA, payload))
                continue
            if opcode == 0xA:  # pong
                continue
            if opcode == 0x8:  # close
                code = int.from_bytes(payload[:2], "big") if len(payload) >= 2 else None
                self.close_reason = f"close frame {code} {payload[2:].decode(errors='replace')}".strip()
                if not self.closed and not self.writer.transport.is_closing():
                    self.writer.write(frame(0x8, payload[:2]))
                self.closed = True
                return None
            message += payload
            if b0 & 0x80:
                return bytes(message)

    def close(self):
        if not self.closed and not self.writer.transport.is_closing():
            try:
                self.writer.write(frame(0x8, (1000).to_bytes(2, "big")))
            except Exception:
                pass
        self.closed = True
        self.writer.close()


# ---------------------------------------------------------------------------------------------
# The soak

class User:
    def __init__(self, index, name, source, http):
        self.index, self.name, self.source, self.http = index, name, source, http
        self.token = None
        self.user_id = None
        self.ws = None
        self.invocations = 0
        self.dropped = None          # why the hub connection ended early
        self.joined = False


class Soak:
    def __init__(self, args):
        self.args = args
        self.host = "127.0.0.1"
        self.port = None
        self.proc = None
        self.tmp = None
        self.run_id = os.urandom(3).hex()
        self.users = []
        self.slow = []
        self.server_id = self.channel_id = self.invite = None
        # per message: send time, sender, receipt flags (one byte per well-behaved user)
        self.send_t = []
        self.sender_of = []
        self.got = []
        self.ok = []
        self.latencies = []
        self.post_latencies = []
        self.post_status = Counter()
        self.expected_total = 0
        self.received_total = 0
        self.duplicates = 0
        self.unknown_receipts = 0
        self.hub_records = 0
        self.hub_bytes = 0
        self.rss = []                # (seconds since start, VmRSS kB)
        self.hwm_kb = 0
        self.rss_at_soak = None
        self.loop_lag = []
        self.hostile = {"oversized": Counter(), "login": Counter(), "slow": Counter()}
        self.hostile_times = {"oversized": [], "login": []}
        self.slow_drained = []
        self.sampling = True
        self.soaking = False
        self.notes = []

    # -- service -------------------------------------------------------------------------------

    def start_service(self):
        self.tmp = tempfile.mkdtemp(prefix="parlora-soak-")
        data = os.path.join(self.tmp, "data")
        os.mkdir(data)
        ttl = max(900, int(self.args.seconds + self.args.drain + 600))
        self.log_path = os.path.join(self.tmp, "service.log")
        log = open(self.log_path, "wb")
        cmd = [self.args.service_binary, "--listen", "127.0.0.1:0", "--data", data,
               "--access-token-ttl", str(ttl)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
        log.close()
        line = self.proc.stdout.readline().decode().strip()
        if not line.startswith("listening on http://"):
            raise SystemExit(f"soak: the service did not start ({line!r}); see {self.log_path}")
        hostport = line.split("http://", 1)[1]
        self.host, port = hostport.rsplit(":", 1)
        self.port = int(port)
        self.started = time.monotonic()

    def read_status(self):
        values = {}
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith(("VmRSS:", "VmHWM:")):
                        key, value = line.split(":", 1)
                        values[key] = int(value.split()[0])
        except OSError:
            pass
        return values

    async def sample_rss(self):
        while self.sampling:
            values = self.read_status()
            if "VmRSS" in values:
                self.rss.append((time.monotonic() - self.started, values["VmRSS"], self.soaking))
                self.hwm_kb = max(self.hwm_kb, values.get("VmHWM", 0))
            await asyncio.sleep(1.0)

    async def watch_loop_lag(self):
        step = 0.05
        while self.sampling:
            t = time.monotonic()
            await asyncio.sleep(step)
            if self.soaking:
                self.loop_lag.append(max(0.0, time.monotonic() - t - step))

    def stop_service(self):
        if not self.proc:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                self.notes.append("the service did not stop within 30 s of SIGTERM and was killed")
        return self.proc.returncode

    # -- setup ---------------------------------------------------------------------------------

    async def register(self, http, name, legal):
        body = {"username": name, "email": f"{name}@soak.example.com", "password": PASSWORD,
                "displayName": name, "acceptedLegalDocuments": legal}
        return await call(http, "POST", "/api/auth/register", body)

    async def setup(self):
        a = self.args
        first = Http(self.host, self.port, address(10, 0))
        catalog = await call(first, "GET", "/api/legal/catalog")
        legal = [{"slug": d["slug"], "version": d["version"]} for d in catalog.get("documents", [])]
        first.close()

        for i in range(a.clients):
            source = address(10, i // USERS_PER_ADDRESS)
            self.users.append(User(i, f"soak{self.run_id}u{i}", source, Http(self.host, self.port, source)))
        for i in range(a.slow_readers):
            source = address(20, i // USERS_PER_ADDRESS)
            self.slow.append(User(i, f"soak{self.run_id}s{i}", source, Http(self.host, self.port, source)))

        owner = self.users[0]
        session = await self.register(owner.http, owner.name, legal)
        owner.token, owner.user_id = session["accessToken"], session["user"]["id"]
        server = await call(owner.http, "POST", "/api/servers", {"name": "Soak"}, owner.token)
        self.server_id = server["id"]
        channels = await call(owner.http, "GET", f"/api/servers/{self.server_id}/channels", token=owner.token)
        text = [c for c in channels if c.get("type") == "text"]
        if not text:
            raise HttpError("the new server has no text channel")
        self.channel_id = text[0]["id"]
        invite = await call(owner.http, "POST", f"/api/servers/{self.server_id}/invites", {}, owner.token)
        self.invite = invite["code"]

        gate = asyncio.Semaphore(4)  # the password queue is 32 and the service hashes on few cores

        async def enrol(user):
            async with gate:
                session = await self.register(user.http, user.name, legal)
            user.token, user.user_id = session["accessToken"], session["user"]["id"]
            await call(user.http, "POST", f"/api/invites/{self.invite}/join", None, user.token)

        t = time.monotonic()
        await asyncio.gather(*(enrol(u) for u in self.users[1:] + self.slow))
        self.setup_register_s = time.monotonic() - t

        hub_gate = asyncio.Semaphore(16)

        async def hub(user, slow):
            async with hub_gate:
                await self.connect_hub(user, slow)

        t = time.monotonic()
        await asyncio.gather(*(hub(u, False) for u in self.users), *(hub(u, True) for u in self.slow))
        self.setup_hub_s = time.monotonic() - t

    async def connect_hub(self, user, slow):
        neg = await call(user.http, "POST", "/hubs/chat/negotiate?negotiateVersion=1", None, user.token)
        path = f"/hubs/chat?id={quote(neg['connectionToken'], safe='')}&access_token={quote(user.token, safe='')}"
        # A slow reader's socket buffers little: a small kernel receive buffer, and the stream
        # stops pulling from the socket after a few KiB.
        ws = await WebSocket.connect(self.host, self.port, user.source, path,
                                     rcvbuf=4096 if slow else None, limit=2048 if slow else 2 ** 16)
        user.ws = ws
        ws.send_text(json.dumps({"protocol": "json", "version": 1}).encode() + RS)
        reply = await asyncio.wait_for(ws.receive(), 20)
        if reply is None or json.loads(reply.split(RS)[0] or b"{}").get("error"):
            raise HttpError(f"hub handshake refused: {reply!r} {ws.close_reason}")
        for target, arg in (("JoinServer", self.server_id), ("JoinChannel", self.channel_id)):
            user.invocations += 1
            invocation_id = str(user.invocations)
            ws.send_text(json.dumps({"type": 1, "invocationId": invocation_id, "target": target,
                                     "arguments": [arg]}).encode() + RS)
            while True:
                message = await asyncio.wait_for(ws.receive(), 20)
                if message is None:
                    raise HttpError(f"hub closed during {target}: {ws.close_reason}")
                done = None
                for rec in message.split(RS):
                    if rec and b'"invocationId"' in rec:
                        obj = json.loads(rec)
                        if obj.get("type") == 3 and obj.get("invocationId") == invocation_id:
                            done = obj
                if done is not None:
                    if done.get("error"):
                        raise HttpError(f"{target} failed: {done['error']}")
                    break
        user.joined = True

    # -- well-behaved traffic ------------------------------------------------------------------

    def on_record(self, user, rec, now):
        self.hub_records += 1
        if b'"target":"NewMessage"' not in rec:
            if b'"type":7' in rec:
                user.dropped = f"hub Close record {rec[:200]!r}"
            return
        at = rec.find(b"soak #")
        if at < 0:
            self.unknown_receipts += 1
            return
        end = rec.find(b"#", at + 6)
        try:
            i = int(rec[at + 6:end])
        except ValueError:
            self.unknown_receipts += 1
            return
        if i >= len(self.got):
            self.unknown_receipts += 1
            return
        flags = self.got[i]
        if flags[user.index]:
            if self.sender_of[i] != user.index:
                self.duplicates += 1
            return
        flags[user.index] = 1
        self.received_total += 1
        self.latencies.append(now - self.send_t[i])

    async def read_hub(self, user):
        ws = user.ws
        try:
            while True:
                message = await ws.receive()
                now = time.monotonic()
                if message is not None:
                    self.hub_bytes += len(message)
                if message is None:
                    if not self.closing:
                        user.dropped = user.dropped or ws.close_reason or "closed"
                    return
                for rec in message.split(RS):
                    if rec:
                        self.on_record(user, rec, now)
        except (asyncio.IncompleteReadError, ConnectionError) as e:
            if not self.closing:
                user.dropped = user.dropped or f"{type(e).__name__}"
        except asyncio.CancelledError:
            pass

    async def keep_alive(self, user):
        ping = json.dumps({"type": 6}).encode() + RS
        try:
            while True:
                await asyncio.sleep(10)
                if not user.ws.send_text(ping):
                    return
        except asyncio.CancelledError:
            pass
        except Exception:
            return

    async def send_messages(self, user, end):
        interval = self.args.interval
        next_at = time.monotonic() + random.uniform(0, interval)
        n = len(self.users)
        while True:
            delay = min(next_at, end) - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            if time.monotonic() >= end:
                return
            i = len(self.send_t)
            flags = bytearray(n)
            flags[user.index] = 1
            expected = n - 1
            self.got.append(flags)
            self.sender_of.append(user.index)
            self.ok.append(False)
            self.expected_total += expected
            self.send_t.append(time.monotonic())
            try:
                status, _, _, elapsed = await user.http.request(
                    "POST", f"/api/channels/{self.channel_id}/messages",
                    {"content": f"soak #{i}# from {user.name}"}, user.token)
                self.post_status[status] += 1
                self.post_latencies.append(elapsed)
                self.ok[i] = status == 201
            except Exception as e:
                self.post_status[type(e).__name__] += 1
            if not self.ok[i]:
                # Not stored (or unknown): not expected anywhere; its receipts, if any, stay counted.
                self.expected_total -= expected
                self.received_total -= sum(flags) - 1
            next_at += interval * random.uniform(0.9, 1.1)

    # -- hostile traffic -----------------------------------------------------------------------

    async def slow_reader(self, user):
        """Never reads again; keeps its connection alive with pings while the service lets it."""
        ping = json.dumps({"type": 6}).encode() + RS
        while self.soaking:
            await asyncio.sleep(5)
            try:
                if user.ws.writer.transport.is_closing() or not user.ws.send_text(ping):
                    return
            except Exception:
                return

    async def check_slow_reader(self, user):
        """After the soak: drains what the socket holds; EOF or reset means the service closed it."""
        ws = user.ws
        drained = len(ws.reader._buffer) if hasattr(ws.reader, "_buffer") else 0
        outcome = "still open"
        try:
            while True:
                chunk = await asyncio.wait_for(ws.reader.read(1 << 20), 2.0)
                if not chunk:
                    outcome = "closed by the service"
                    break
                drained += len(chunk)
        except asyncio.TimeoutError:
            pass
        except ConnectionError:
            outcome = "closed by the service (reset)"
        self.hostile["slow"][outcome] += 1
        self.slow_drained.append(drained)
        ws.close()

    async def oversized_client(self, k, end):
        source = address(21, k // 8)
        token = self.users[0].token
        count = self.args.oversized_requests
        spacing = max(0.2, self.args.seconds / max(1, count))
        await asyncio.sleep(random.uniform(0, min(1.0, spacing)))
        for _ in range(count):
            if time.monotonic() >= end:
                break
            start = time.monotonic()
            outcome = None
            writer = None
            try:
                reader, writer = await asyncio.open_connection(self.host, self.port, local_addr=(source, 0))
                writer.write((f"POST /api/channels/{self.channel_id}/messages HTTP/1.1\r\n"
                              f"Host: {self.host}:{self.port}\r\nAuthorization: Bearer {token}\r\n"
                              f"Content-Type: application/json\r\nContent-Length: {OVERSIZED_LENGTH}\r\n\r\n"
                              ).encode())
                writer.write(b'{"content":"' + b"x" * 65536)
                await writer.drain()
                status, headers = await asyncio.wait_for(read_head(reader), 15)
                outcome = status
            except asyncio.TimeoutError:
                outcome = "timeout"
            except Exception as e:
                outcome = type(e).__name__
            finally:
                if writer:
                    writer.close()
            self.hostile["oversized"][outcome] += 1
            self.hostile_times["oversized"].append(time.monotonic() - start)
            await asyncio.sleep(spacing)

    async def login_flooder(self, k, end):
        source = address(22, k // 8)
        http = Http(self.host, self.port, source)
        count = self.args.flood_attempts
        spacing = max(0.05, self.args.seconds / max(1, count))
        victim = self.users[0].name
        for j in range(count):
            if time.monotonic() >= end:
                break
            identifier = victim if (k + j) % 2 == 0 else f"nobody{self.run_id}{k}x{j % 3}"
            try:
                status, _, _, elapsed = await http.request(
                    "POST", "/api/auth/login", {"identifier": identifier, "password": f"wrong-{k}-{j}-pass"})
                self.hostile["login"][status] += 1
                self.hostile_times["login"].append(elapsed)
            except Exception as e:
                self.hostile["login"][type(e).__name__] += 1
            await asyncio.sleep(spacing)
        http.close()

    # -- the run -------------------------------------------------------------------------------

    async def run(self):
        a = self.args
        self.closing = False
        sampler = asyncio.create_task(self.sample_rss())
        lag = asyncio.create_task(self.watch_loop_lag())
        t0 = time.monotonic()
        await self.setup()
        self.setup_s = time.monotonic() - t0

        readers = [asyncio.create_task(self.read_hub(u)) for u in self.users]
        pingers = [asyncio.create_task(self.keep_alive(u)) for u in self.users]
        self.rss_at_soak = self.read_status().get("VmRSS")
        self.soaking = True
        start = time.monotonic()
        end = start + a.seconds
        slow = [asyncio.create_task(self.slow_reader(u)) for u in self.slow]
        hostile = [asyncio.create_task(self.oversized_client(k, end)) for k in range(a.oversized)]
        hostile += [asyncio.create_task(self.login_flooder(k, end)) for k in range(a.login_flood)]
        await asyncio.gather(*(self.send_messages(u, end) for u in self.users))
        self.soak_s = time.monotonic() - start
        await asyncio.gather(*hostile)
        # Drain: wait for the last messages to reach everyone.
        drain_end = time.monotonic() + a.drain
        while self.received_total < self.expected_total and time.monotonic() < drain_end:
            await asyncio.sleep(0.1)
        self.soaking = False
        self.rss_at_end = self.read_status()
        await asyncio.gather(*slow)
        await asyncio.gather(*(self.check_slow_reader(u) for u in self.slow))
        self.closing = True
        for task in pingers + readers:
            task.cancel()
        await asyncio.gather(*pingers, *readers, return_exceptions=True)
        for u in self.users:
            if u.ws:
                u.ws.close()
            u.http.close()
        for u in self.slow:
            u.http.close()
        self.sampling = False
        await asyncio.gather(sampler, lag, return_exceptions=True)

    # -- report --------------------------------------------------------------------------------

    def report(self, exit_code):
        a = self.args
        out = []
        p = out.append
        sent = len(self.send_t)
        stored = sum(self.ok)
        lost = 0
        lost_messages = 0
        for i, ok in enumerate(self.ok):
            if ok:
                missing = self.got[i].count(0)
                lost += missing
                lost_messages += missing > 0
        dropped = [u for u in self.users if u.dropped]
        p(f"parlora-service soak: {a.clients} clients, {a.slow_readers} slow readers, {a.oversized} oversized "
          f"senders, {a.login_flood} login flooders, {a.seconds:g} s (message every {a.interval:g} s per client)")
        p(f"service: {a.service_binary} on {self.host}:{self.port}")
        p(f"setup: {self.setup_s:.1f} s (registrations+joins {self.setup_register_s:.1f} s, "
          f"hub connections {self.setup_hub_s:.1f} s); soak {self.soak_s:.1f} s")
        p("")
        p("messages")
        p(f"  sent {sent}, stored (201) {stored}, POST statuses {dict(sorted(self.post_status.items(), key=str))}")
        p(f"  POST latency:      {summary(self.post_latencies)}")
        p(f"  delivery latency:  {summary(self.latencies)}  (send -> NewMessage on each other hub socket)")
        p(f"  deliveries expected {(len(self.users) - 1) * stored}, received "
          f"{len(self.latencies)}, lost {lost} (in {lost_messages} messages), duplicates {self.duplicates}, "
          f"unmatched NewMessage records {self.unknown_receipts}")
        p(f"  hub records read {self.hub_records}, {self.hub_bytes // max(1, len(self.users))} bytes per "
          f"connection on average; hub connections dropped early: {len(dropped)}")
        for u in dropped[:5]:
            p(f"    {u.name}: {u.dropped}")
        p("")
        p("service memory (kB)")
        peak_soak = max((r for _, r, s in self.rss if s), default=None)
        peak_all = max((r for _, r, _s in self.rss), default=None)
        end_rss = self.rss_at_end.get("VmRSS") if self.rss_at_end else None
        p(f"  VmRSS before soak {self.rss_at_soak}, peak during soak {peak_soak}, peak overall {peak_all}, "
          f"end {end_rss}; VmHWM {max(self.hwm_kb, (self.rss_at_end or {}).get('VmHWM', 0))} "
          f"({len(self.rss)} samples, 1/s)")
        p("")
        p("hostile clients")
        p(f"  slow readers ({a.slow_readers}): {dict(self.hostile['slow'])}; bytes left unread per reader "
          f"max {max(self.slow_drained, default=0)} (the service closes one past 1 MiB of its own backlog, "
          "which starts once the kernel's socket buffers, a few MiB on loopback, are full)")
        p(f"  oversized bodies (Content-Length {OVERSIZED_LENGTH}): statuses {dict(self.hostile['oversized'])}; "
          f"time to refusal {summary(self.hostile_times['oversized'])}")
        p(f"  login flood (wrong passwords): statuses {dict(self.hostile['login'])}; "
          f"answer time {summary(self.hostile_times['login'])}")
        p("")
        p(f"generator event-loop lag during soak: {summary(self.loop_lag)}")
        p(f"service exit after SIGTERM: {exit_code}")
        warnings = 0
        try:
            with open(self.log_path, "rb") as f:
                for line in f:
                    if b" warning " in line or b" critical " in line or b"ERROR" in line:
                        warnings += 1
                        if warnings <= 5:
                            p(f"  log: {line.decode(errors='replace').rstrip()[:200]}")
        except OSError:
            pass
        p(f"service log warnings/errors: {warnings}")
        for note in self.notes:
            p(f"note: {note}")
        p("limits honoured (production defaults, no options lift them): messages 20 per user at once and "
          "1/s; registrations 5 per address per hour and HTTP connections 64 per address -> "
          f"{USERS_PER_ADDRESS} users per loopback source address")
        verdict = "PASS" if lost == 0 and not dropped and stored == sent and sent > 0 else "CHECK"
        p(f"result: {verdict} (lost {lost}, dropped hub connections {len(dropped)}, "
          f"unstored sends {sent - stored})")
        print("\n".join(out))
        return verdict == "PASS"


def main():
    parser = argparse.ArgumentParser(description="Soak a parlora-service on loopback.")
    parser.add_argument("--service-binary", required=True)
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--slow-readers", type=int, default=20)
    parser.add_argument("--oversized", type=int, default=10)
    parser.add_argument("--login-flood", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--interval", type=float, default=3.0,
                        help="seconds between one client's messages (at least 1: the per-user limit)")
    parser.add_argument("--drain", type=float, default=15.0,
                        help="seconds to wait after the soak for the last deliveries")
    parser.add_argument("--oversized-requests", type=int, default=5, help="requests per oversized client")
    parser.add_argument("--flood-attempts", type=int, default=60,
                        help="sign-in attempts per login flooder, spread over --seconds")
    parser.add_argument("--keep-data", action="store_true", help="keep the data directory and service log")
    args = parser.parse_args()
    if args.clients < 2:
        parser.error("--clients must be at least 2")
    if args.interval < 1:
        parser.error("--interval must be at least 1 s (the per-user message limit refills 1/s)")
    if not os.access(args.service_binary, os.X_OK):
        parser.error(f"{args.service_binary} is not an executable")

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = 4 * (args.clients + args.slow_readers + args.oversized + args.login_flood) + 256
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(need, soft)), hard))

    soak = Soak(args)
    passed = False
    try:
        soak.start_service()
        try:
            asyncio.run(soak.run())
        except KeyboardInterrupt:
            print("soak: interrupted", file=sys.stderr)
            return 130
        except Exception as e:
            print(f"soak: failed: {type(e).__name__}: {e}", file=sys.stderr)
            try:
                with open(soak.log_path, "rb") as f:
                    tail = f.read()[-2000:].decode(errors="replace")
                print("service log tail:\n" + tail, file=sys.stderr)
            except OSError:
                pass
            return 2
        code = soak.stop_service()
        passed = soak.report(code)
    finally:
        soak.stop_service()
        if soak.tmp:
            if args.keep_data:
                print(f"data and service log kept in {soak.tmp}")
            else:
                shutil.rmtree(soak.tmp, ignore_errors=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
