#!/usr/bin/env python3
"""Fake billing server for the network tests and the demo.

Listens on 127.0.0.1 only (plain HTTP, and HTTPS when a certificate is given), on ports the
system picks; writes them to a port file. Speaks the server side of the billing protocol
(login, backup query, keep-alive, batch and test upload, downloads, portal pages) and takes
per-endpoint scenarios from a JSON file that it re-reads whenever it changes. Every request
is logged as one JSON line. Stops by itself after a number of requests, after its lifetime,
or when the process that started it is gone.

    fake_server.py serve --dir DIR [--scenario FILE] [--cert PEM --key PEM]
                         [--max-requests N] [--lifetime SECONDS]
    fake_server.py make-certs DIR

See README.md beside this file for the scenario keys and the log format.
"""

import argparse
import hashlib
import json
import os
import secrets
import select
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

READ_BLOCK = 1 << 20
PATTERN = bytes(i % 251 for i in range(251 * 4096))  # body bytes: offset i holds i % 251


def pattern_bytes(offset, length):
    """Bytes [offset, offset+length) of the endless pattern i % 251."""
    out = bytearray()
    while length > 0:
        start = offset % 251
        take = min(length, len(PATTERN) - start)
        out += PATTERN[start:start + take]
        offset += take
        length -= take
    return bytes(out)


class State:
    def __init__(self, args):
        self.dir = args.dir
        self.scenario_path = args.scenario
        self.max_requests = args.max_requests
        self.lock = threading.Lock()
        self.count = 0
        self.stop = threading.Event()
        self.sessions = set()
        self.sequence_pos = {}
        self.scenario_key = None
        self.scenario_data = {}
        self.log = open(os.path.join(args.dir, "requests.jsonl"), "a", encoding="ascii")

    def scenario(self):
        """The current scenario, re-read when its file was replaced or changed."""
        with self.lock:
            if not self.scenario_path:
                return self.scenario_data
            try:
                st = os.stat(self.scenario_path)
                key = (st.st_ino, st.st_mtime_ns, st.st_size)
            except FileNotFoundError:
                key = None
            if key != self.scenario_key:
                self.scenario_key = key
                self.sequence_pos = {}
                if key is None:
                    self.scenario_data = {}
                else:
                    with open(self.scenario_path, encoding="utf-8") as f:
                        self.scenario_data = json.load(f)
                for sid in self.scenario_data.get("sessions", []):
                    self.sessions.add(sid)
            return self.scenario_data

    def endpoint(self, scenario, path):
        """Fault and answer settings for one request to path (a sequence hands out one entry per request)."""
        eps = scenario.get("endpoints", {})
        ep = eps.get(path, eps.get("*", {}))
        seq = ep.get("sequence")
        if seq is None:
            return ep
        with self.lock:
            pos = self.sequence_pos.get(path, 0)
            self.sequence_pos[path] = pos + 1
        return seq[pos] if pos < len(seq) else {}

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count

    def write_log(self, entry):
        with self.lock:
            self.log.write(json.dumps(entry, ensure_ascii=True, sort_keys=True) + "\n")
            self.log.flush()
            if self.max_requests and self.count >= self.max_requests:
                self.stop.set()

    def new_session(self):
        sid = "S" + secrets.token_hex(8)
        with self.lock:
            self.sessions.add(sid)
        return sid

    def session_valid(self, sid):
        with self.lock:
            return sid in self.sessions


def lines_answer(lines, values):
    return "".join(line.format(**values) + "\r\n" for line in lines)


def parse_form(body):
    # Form values arrive percent-encoded; latin-1 keeps every byte as one character.
    return {k: v[0] for k, v in parse_qs(body.decode("latin-1"), keep_blank_values=True,
                                         encoding="latin-1").items()}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeBilling/1"
    timeout = 30

    def log_message(self, fmt, *args):  # the JSON log replaces the console log
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as e:
                n = self.server.state.next_number()
                self.server.state.write_log({"n": n, "scheme": "https", "outcome": "tls_failed",
                                             "error": str(e)})
                raise
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, TimeoutError, ssl.SSLError, OSError):
            pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    # --- connection-level actions -------------------------------------------------------

    def reset_connection(self):
        """Closes with RST: the peer sees 'connection reset', not an orderly end."""
        self.close_connection = True
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.rfile.close()  # the reading file holds the descriptor open past close()
            self.connection.close()
        except OSError:
            pass

    def close_now(self):
        """Ends the connection in order (FIN) at once."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def stall(self, seconds):
        """Holds the connection without a word until the peer leaves, the time is up or the server stops."""
        end = time.monotonic() + seconds
        plain = not isinstance(self.connection, ssl.SSLSocket)
        while time.monotonic() < end and not self.server.state.stop.is_set():
            r, _, _ = select.select([self.connection], [], [], 0.1)
            if r and plain:
                try:
                    if self.connection.recv(1, socket.MSG_PEEK) == b"":
                        return
                except OSError:
                    return
                time.sleep(0.1)
        self.close_connection = True

    # --- request ------------------------------------------------------------------------

    def read_body(self, length, ep, hashing, entry):
        """Reads the request body as the scenario says; returns (body or None, completed)."""
        digest = hashlib.sha256() if hashing else None
        keep = bytearray()
        keep_limit = 1 << 16
        chunk = int(ep.get("read_chunk", 0)) or READ_BLOCK
        pause = float(ep.get("read_pause", 0))
        stop_after = None
        if ep.get("drop") == "mid_request_body" or ep.get("stall") == "request_body":
            stop_after = int(ep.get("after_bytes", length // 2))
        buf = bytearray(max(chunk, 1))
        view = memoryview(buf)
        got = 0
        while got < length:
            want = min(len(buf), length - got)
            if stop_after is not None:
                want = min(want, stop_after - got)
                if want <= 0:
                    break
            n = self.rfile.readinto(view[:want])
            if not n:
                break
            if digest:
                digest.update(view[:n])
            if len(keep) < keep_limit:
                keep += view[:min(n, keep_limit - len(keep))]
            got += n
            if pause:
                time.sleep(pause)
        entry["body_len"] = got
        entry["body_sha256"] = digest.hexdigest() if digest else None
        return bytes(keep), got == length

    def dispatch(self):
        st = self.server.state
        scheme = self.server.scheme
        base = "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])
        n = st.next_number()
        split = urlsplit(self.path)
        path = split.path
        scenario = st.scenario()
        ep = st.endpoint(scenario, path)
        entry = {
            "n": n, "scheme": scheme, "method": self.command, "target": self.path, "path": path,
            "query": split.query, "version": self.request_version,
            "headers": {k.lower(): v for k, v in self.headers.items()},
        }
        try:
            self.serve(st, scenario, ep, entry, base, split)
        except (ConnectionError, TimeoutError, ssl.SSLError, OSError) as e:
            entry.setdefault("outcome", "peer_gone")
            entry["error"] = str(e)
            self.close_connection = True
        finally:
            st.write_log(entry)

    def serve(self, st, scenario, ep, entry, base, split):
        path = split.path
        length = int(self.headers.get("Content-Length") or 0)
        if ep.get("drop") == "before_request_body":
            entry.update(outcome="reset", body_len=0, body_sha256=None)
            self.reset_connection()
            return
        hashing = ep.get("hash", path != "/sink")
        body, complete = self.read_body(length, ep, hashing, entry)
        if ep.get("drop") == "mid_request_body":
            entry["outcome"] = "reset_mid_request_body"
            self.reset_connection()
            return
        if ep.get("stall") == "request_body":
            entry["outcome"] = "stalled_request_body"
            self.stall(float(ep.get("stall_seconds", 60)))
            return
        if not complete:
            entry["outcome"] = "short_body"
            self.close_connection = True
            return
        ctype = self.headers.get("Content-Type", "")
        form = parse_form(body) if ctype.startswith("application/x-www-form-urlencoded") else None
        if form is not None:
            entry["form"] = {k: ("***" if k == "passwort" else v) for k, v in form.items()}

        if float(ep.get("delay", 0)):
            time.sleep(float(ep["delay"]))
        if ep.get("hold_until"):
            # Answers once the test has made this file (at most hold_seconds), so that a test can
            # let something happen while the request is surely outstanding.
            end = time.monotonic() + float(ep.get("hold_seconds", 60))
            while not os.path.exists(ep["hold_until"]) and time.monotonic() < end:
                time.sleep(0.05)
        if ep.get("drop") == "before_answer":
            entry["outcome"] = "closed_without_answer"
            self.close_now()
            return
        if ep.get("stall") == "before_answer":
            entry["outcome"] = "stalled_before_answer"
            self.stall(float(ep.get("stall_seconds", 60)))
            return
        if "garbage" in ep:
            entry["outcome"] = "garbage"
            self.wfile.write(ep["garbage"].encode("latin-1"))
            self.close_now()
            return

        status, answer, headers = self.protocol(st, scenario, entry, base, split, form or {})
        if "body" in ep or "body_size" in ep:
            status = 200  # an answer the scenario gives stands for itself, wherever it is mounted
        if "status" in ep:
            status = int(ep["status"])
        if "body" in ep:
            answer = ep["body"].format(base=base, session=entry.get("session", "")).encode(
                ep.get("charset", "utf-8"))
        if "redirect" in ep:
            status = int(ep.get("status", 302))
            headers["Location"] = ep["redirect"].format(base=base)
        headers.update(ep.get("headers", {}))
        body_size = ep.get("body_size")
        total = int(body_size) if body_size is not None else len(answer)
        self.answer(status, headers, answer, total, ep, entry)

    def answer(self, status, headers, answer, total, ep, entry):
        entry["status"] = status
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if not ep.get("no_length"):
            self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        cut = None
        if ep.get("drop") == "mid_answer" or ep.get("reset") == "mid_answer" or ep.get("stall") == "mid_answer":
            cut = int(ep.get("after_bytes", total // 2))
        sent = 0
        generated = ep.get("body_size") is not None
        while sent < total and (cut is None or sent < cut):
            step = min(READ_BLOCK, total - sent)
            if cut is not None:
                step = min(step, cut - sent)
            data = pattern_bytes(sent, step) if generated else answer[sent:sent + step]
            self.wfile.write(data)
            sent += step
        entry["answer_len"] = sent
        if ep.get("drop") == "mid_answer":
            entry["outcome"] = "closed_mid_answer"
            self.close_now()
        elif ep.get("reset") == "mid_answer":
            entry["outcome"] = "reset_mid_answer"
            self.wfile.flush()
            time.sleep(0.05)  # let the part reach the peer before the reset
            self.reset_connection()
        elif ep.get("stall") == "mid_answer":
            entry["outcome"] = "stalled_mid_answer"
            self.wfile.flush()
            self.stall(float(ep.get("stall_seconds", 60)))
        else:
            entry["outcome"] = "answered"
            self.close_connection = True

    # --- the billing protocol -----------------------------------------------------------

    def protocol(self, st, scenario, entry, base, split, form):
        path = split.path
        query = {k: v[0] for k, v in parse_qs(split.query, keep_blank_values=True).items()}
        values = {"base": base, "session": "", "user": form.get("benutzer", "")}
        text = {"Content-Type": "text/plain; charset=" + scenario.get("charset", "utf-8")}
        enc = scenario.get("charset", "utf-8")

        def reply(body, status=200, headers=None):
            return status, body.encode(enc), dict(headers or text)

        if path == "/login" and self.command == "POST":
            accounts = scenario.get("accounts", {"demo": "demo"})
            user, password = form.get("benutzer", ""), form.get("passwort", "")
            if user in accounts and accounts[user] == password:
                sid = st.new_session()
                values["session"] = sid
                entry["session"] = sid
                entry["login"] = "ok"
                lines = scenario.get("login_ok", ["SESSIONID: {session}", "STARTURL: {base}/start",
                                                  "VERTLIST: 123456=Praxis Muster"])
            else:
                entry["login"] = "refused"
                lines = scenario.get("login_fail", ["LOGINNOTOK: Benutzername oder Kennwort ist falsch."])
            return reply(lines_answer(lines, values))
        if path == "/backup" and self.command == "POST":
            return reply(lines_answer(scenario.get("backup_answer", ["TN_DONOTHING"]), values))
        if path == "/alive" and self.command == "POST":
            alive = st.session_valid(form.get("CurrentSessionId", ""))
            entry["alive"] = alive
            return reply("1" if alive else "0")
        if path == "/upload" and self.command == "POST":
            sid = query.get("session-id", "")
            if scenario.get("require_session", True) and not st.session_valid(sid):
                entry["upload"] = "session_end"
                return reply("TN_SESSIONEND")
            if query.get("typ") == "TD":
                entry["upload"] = "test"
                return reply(scenario.get("test_answer", "OK"))
            entry["upload"] = "booked" if query.get("nichtbuchen", "0") == "0" else "not_booked"
            return reply(scenario.get("upload_answer",
                                      "TN_NEXTURL: {base}/next\r\nTN_SENDOK: NOMSG\r\n").format(**values))
        if path == "/sink":
            return reply("OK")
        pages = scenario.get("pages", {})
        if path in pages:
            # Portal pages: HTML for the embedded browser, for GET and for the request page's POST.
            entry["page"] = path
            html = pages[path].replace("{base}", base)
            return 200, html.encode("utf-8"), {"Content-Type": "text/html; charset=utf-8"}
        if self.command in ("GET", "HEAD"):
            files = scenario.get("files", {})
            if path in files:
                entry_file = files[path]
                headers = {"Content-Type": "application/octet-stream"}
                if "size" in entry_file:
                    return 200, pattern_bytes(0, int(entry_file["size"])), headers
                if "path" in entry_file:
                    with open(entry_file["path"], "rb") as f:
                        return 200, f.read(), headers
                return 200, entry_file.get("text", "").encode(enc), headers
            if path in ("/start", "/next"):
                page = "<html><body><p>tarnovel %s</p></body></html>" % path[1:]
                return 200, page.encode(), {"Content-Type": "text/html"}
        return reply("not found", 404)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64

    def __init__(self, state, scheme, context):
        self.state = state
        self.scheme = scheme
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context is not None:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass


def serve(args):
    os.makedirs(args.dir, exist_ok=True)
    state = State(args)
    servers = [Server(state, "http", None)]
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        servers.append(Server(state, "https", ctx))
    ports = "".join("%s=%d\n" % (s.scheme, s.server_address[1]) for s in servers)
    port_file = os.path.join(args.dir, "ports")
    with open(port_file + ".tmp", "w") as f:
        f.write(ports)
    os.replace(port_file + ".tmp", port_file)

    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: state.stop.set())
    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime
    while not state.stop.wait(0.2):
        if time.monotonic() > deadline or os.getppid() != parent:
            break
    state.stop.set()
    state.log.flush()
    # Handler threads may sit in a stall; they must not keep the process alive.
    os._exit(0)


def make_certs(directory):
    """A trusted CA, a second CA nobody trusts, and server certificates: good, signed by the
    unknown CA, issued for another name, and expired. EC keys keep this quick."""
    os.makedirs(directory, exist_ok=True)

    def run(*cmd):
        subprocess.run(["openssl", *cmd], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def key(name):
        run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", name + ".key")

    def ca(name, cn):
        key(name)
        run("req", "-x509", "-new", "-key", name + ".key", "-subj", "/CN=" + cn, "-days", "3650",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-out", name + ".pem")

    def server(name, ca_name, san, days):
        key(name)
        run("req", "-new", "-key", name + ".key", "-subj", "/CN=fake billing server", "-out", name + ".csr")
        with open(os.path.join(directory, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
        run("x509", "-req", "-in", name + ".csr", "-CA", ca_name + ".pem", "-CAkey", ca_name + ".key",
            "-CAcreateserial", "-days", str(days), "-extfile", name + ".ext", "-out", name + ".pem")

    def future(name, ca_name, san):
        """Valid only from 2100 on: openssl ca is the tool that takes a start date."""
        key(name)
        run("req", "-new", "-key", name + ".key", "-subj", "/CN=fake billing server", "-out", name + ".csr")
        with open(os.path.join(directory, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
        with open(os.path.join(directory, name + ".cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = tca\n[tca]\ndatabase = %s.index\nnew_certs_dir = .\n"
                    "serial = %s.serial\ndefault_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n"
                    % (name, name))
        open(os.path.join(directory, name + ".index"), "w").close()
        with open(os.path.join(directory, name + ".serial"), "w") as f:
            f.write("1000\n")
        run("ca", "-batch", "-config", name + ".cnf", "-cert", ca_name + ".pem", "-keyfile", ca_name + ".key",
            "-in", name + ".csr", "-out", name + ".pem", "-extfile", name + ".ext", "-notext",
            "-startdate", "21000101000000Z", "-enddate", "21010101000000Z")

    ca("ca", "Fake Billing Test CA")
    ca("rogue-ca", "Unknown Test CA")
    server("server", "ca", "IP:127.0.0.1,DNS:localhost", 30)
    server("unknown-ca", "rogue-ca", "IP:127.0.0.1,DNS:localhost", 30)
    server("wrong-name", "ca", "DNS:other.invalid", 30)
    server("expired", "ca", "IP:127.0.0.1,DNS:localhost", -1)  # ends before it starts: expired
    future("not-yet-valid", "ca", "IP:127.0.0.1,DNS:localhost")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--dir", required=True, help="port file and request log go here")
    s.add_argument("--scenario", help="JSON scenario file, re-read when it changes")
    s.add_argument("--cert")
    s.add_argument("--key")
    s.add_argument("--max-requests", type=int, default=500)
    s.add_argument("--lifetime", type=float, default=120)
    c = sub.add_parser("make-certs")
    c.add_argument("dir")
    args = p.parse_args()
    if args.cmd == "serve":
        serve(args)
    else:
        make_certs(args.dir)


if __name__ == "__main__":
    sys.exit(main())
