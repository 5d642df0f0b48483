#!/usr/bin/python3
"""Local test servers for the network tests.

    servers.py http|ftp ROOT LOG [USER:PASSWORD]

Listens on a free port of 127.0.0.1, prints the port on the first line of stdout
and serves ROOT until stdin closes or it is terminated. LOG receives one line per
connection ("CONNECT"), per HTTP request (request line and headers) or per FTP
command. File names pick the misbehaviour:

    stall*   sends the first 8192 bytes, then nothing more
    cut*     sends half of what was asked for, then closes the connection
    cutonce* the first retrieval sends half of the file and closes, later ones are
             whole; HTTP honours Range (with ETag and If-Range), FTP REST anyway
    cutfirst* (HTTP) the same, but Range is ignored: every answer is the whole file
    busy*    (HTTP) the first two requests are answered 503, later ones as cutonce
    slow*    sends one byte every SLOW_SECONDS
    norest/  (FTP) REST is refused in this folder
    private/ (HTTP) needs Basic credentials USER:PASSWORD; FTP logs USER in,
             anonymous logins too
    status/NNN (HTTP) answers with status NNN and a short page
    raw/NAME   (HTTP) answers with the bytes of RAW_ANSWERS[NAME], then closes
    slowraw/NAME (HTTP) the same, one byte every SLOW_SECONDS
    garbage/N  (HTTP) answers with random bytes from seed N, then closes
"""
import base64
import os
import random
import sys
import threading
import time
import urllib.parse

RAW_ANSWERS = {
    "huge-length": b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc",
    "negative-length": b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc",
    "text-length": b"HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\nabc",
    "no-status": b"Content-Length: 3\r\n\r\nabc",
    "http09": b"just a body",
    "bad-chunks": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n",
    "endless-header": b"HTTP/1.1 200 OK\r\nX: " + b"a" * 200000,
    "redirect-loop": b"HTTP/1.1 302 Found\r\nLocation: /raw/redirect-loop\r\nContent-Length: 0\r\n\r\n",
    "nothing": b"",
    "short-body": b"HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + b"K" * 20000,
    "broken-chunks": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n" + b"K" * 20000 + b"\r\n",
    "empty-200": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    "multiple-404": b"HTTP/1.1 300 Multiple Choices\r\nContent-Length: 22\r\n\r\n<p>404 not here</p>\r\n",
    "multiple-page": b"HTTP/1.1 300 Multiple Choices\r\nContent-Length: 21\r\n\r\n<p>Pick a mirror</p>\r\n",
    "header": b"HTTP/1.1 200 OK\r\nX-Filler: " + b"f" * 80 + b"\r\nContent-Length: 3\r\n\r\nabc",
}
STALL_BYTES = 8192
STALL_SECONDS = 30
SLOW_SECONDS = 0.05


def main():
    kind, root, log_path = sys.argv[1:4]
    creds = sys.argv[4] if len(sys.argv) > 4 else "kv:secret"
    user, password = creds.split(":", 1)
    log = open(log_path, "a", buffering=1)
    lock = threading.Lock()

    def note(text):
        with lock:
            log.write(text + "\n")

    # The test that started us is gone once our stdin closes.
    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server = (http_server if kind == "http" else ftp_server)(root, note, user, password)
    print(server.socket.getsockname()[1] if kind == "http" else server.address[1], flush=True)
    server.serve_forever()


class Misbehaving:
    """A file object that stalls or ends early, by its name."""

    def __init__(self, path, first=True):
        self.f = open(path, "rb")
        self.name = path
        size = os.path.getsize(path)
        base = os.path.basename(path)
        once = base.startswith(("cutonce", "cutfirst"))
        self.cut = base.startswith("cut") and (first or not once)
        self.size = size
        self.limit = STALL_BYTES if base.startswith("stall") else size // 2 if self.cut else None
        self.stall = base.startswith("stall")
        self.slow = base.startswith("slow")
        self.sent = 0
        self.closed = False

    def read(self, n=-1):
        if self.limit is not None and self.sent >= self.limit:
            if self.stall:
                time.sleep(STALL_SECONDS)
            return b""
        if self.limit is not None:
            n = min(n if n > 0 else self.limit, self.limit - self.sent)
        if self.slow:
            time.sleep(SLOW_SECONDS)
            n = 1
        data = self.f.read(n)
        self.sent += len(data)
        return data

    def seek(self, pos, whence=0):
        at = self.f.seek(pos, whence)
        if self.cut:
            self.limit = (self.size - at) // 2  # half of what is asked for
        return at

    def close(self):
        self.closed = True
        self.f.close()


RETRIEVALS = {}
RETRIEVALS_LOCK = threading.Lock()


def retrieval(path):
    """How many times PATH has been asked for, this time included."""
    with RETRIEVALS_LOCK:
        RETRIEVALS[path] = RETRIEVALS.get(path, 0) + 1
        return RETRIEVALS[path]


def http_server(root, note, user, password):
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            note("CONNECT")

        def log_message(self, *args):
            pass

        def answer(self, status, body, close=False):
            self.send_response(status)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            if close:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body)

        def raw(self, data, slow=False):
            if slow:
                for at in range(len(data)):
                    time.sleep(SLOW_SECONDS)
                    self.wfile.write(data[at:at + 1])
            else:
                self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True

        def do_GET(self):
            note("REQUEST " + self.requestline)
            for name, value in self.headers.items():
                note("HEADER %s: %s" % (name, value))
            path = urllib.parse.unquote(self.path.split("?", 1)[0], encoding="latin-1")
            parts = [p for p in path.split("/") if p]
            if parts[:1] in (["raw"], ["slowraw"]) and len(parts) == 2:
                return self.raw(RAW_ANSWERS[parts[1]], parts[0] == "slowraw")
            if parts[:1] == ["garbage"] and len(parts) == 2:
                rng = random.Random(int(parts[1]))
                return self.raw(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 400))))
            if parts[:1] == ["status"] and len(parts) == 2:
                return self.answer(int(parts[1]), b"<html>Status page</html>")
            if parts[:1] == ["private"]:
                expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
                if self.headers.get("Authorization") != expected:
                    return self.answer(401, b"<html>Authorization required</html>")
            local = os.path.join(root, *parts)
            if not parts or ".." in parts or not os.path.isfile(local):
                return self.answer(404, b"<html><body>404 Not Found</body></html>")
            size = os.path.getsize(local)
            base = os.path.basename(local)
            count = retrieval(local)
            if base.startswith("busy") and count <= 2:
                return self.answer(503, b"<html>Busy</html>")
            ranges = base.startswith(("cutonce", "busy"))
            etag = '"%x-%x"' % (size, int(os.path.getmtime(local)))
            start = 0
            asked = self.headers.get("Range", "")
            if ranges and asked.startswith("bytes=") and asked.endswith("-") and asked[6:-1].isdigit():
                if self.headers.get("If-Range", etag) == etag:
                    start = int(asked[6:-1])
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
            f = Misbehaving(local, count == 1)
            f.seek(start)
            self.send_response(206 if start else 200)
            self.send_header("Content-Type", "application/octet-stream")
            if ranges:
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("ETag", etag)
            if start:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
            if not base.startswith("nolength"):
                self.send_header("Content-Length", str(size - start))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            while True:
                data = f.read(65536)
                if not data:
                    break
                self.wfile.write(data)
            f.close()
            if f.limit is not None:
                self.close_connection = True

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    return server


def ftp_server(root, note, user, password):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer

    class FS(AbstractedFS):
        def open(self, filename, mode):
            if "r" in mode and os.path.basename(filename).startswith(("stall", "cut", "slow")):
                return Misbehaving(filename, retrieval(filename) == 1)
            return super().open(filename, mode)

    class Handler(FTPHandler):
        abstracted_fs = FS
        use_sendfile = False
        auth_failed_timeout = 0.1
        banner = "Kelvane test server ready."

        def on_connect(self):
            note("CONNECT")

        def ftp_REST(self, line):
            if "norest" in self.fs.cwd.split("/"):
                return self.respond("502 REST not implemented here.")
            return super().ftp_REST(line)

        def pre_process_command(self, line, cmd, arg):
            note("COMMAND " + (cmd + " ****" if cmd == "PASS" else line))
            return super().pre_process_command(line, cmd, arg)

        def log(self, *args, **kwargs):
            pass

        def logline(self, *args, **kwargs):
            pass

        def logerror(self, *args, **kwargs):
            pass

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    authorizer.add_anonymous(root, perm="elr")
    Handler.authorizer = authorizer
    import logging
    logging.getLogger("pyftpdlib").setLevel(logging.CRITICAL)
    return ThreadedFTPServer(("127.0.0.1", 0), Handler)


if __name__ == "__main__":
    main()
