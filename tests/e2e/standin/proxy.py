"""A forward proxy that routes the stand-in's host names to the stand-in site, without touching /etc/hosts.

It tunnels `CONNECT <host>:443` for the five stand-in hosts to the site's loopback port and refuses every
other target with 403. Each CONNECT is recorded with what the proxy did with it. Modes, switchable while it
runs, decide what happens to a CONNECT for an allowed host:

  normal  tunnel it to the site
  refuse  answer 502 Bad Gateway and close: the site is unreachable
  drop    close the connection without an answer
  hold    keep it waiting, unanswered, until the mode changes, then treat it by the new mode; a test
          holds the page load to look at what is on screen before it, and never held forever means
          a hung network

Requests in origin form (a path, not an absolute URL) are the proxy's own control interface:

  GET  /__connects?after=N&wait=S   the CONNECT log after sequence number N, waiting up to S seconds
  GET  /__mode                      the current mode
  POST /__mode?mode=M               switch the mode

The listening port is printed as one JSON line on standard output once the proxy accepts connections.
"""

import argparse
import json
import select
import socket
import socketserver
import sys
import threading
import urllib.parse

from journal import Journal, serve_announced

HOSTS = ("www.ostrevan.app", "ostrevan.app", "dev.ostrevan.app", "accounts.identity-provider.example", "offsite.example")
MODES = ("normal", "refuse", "drop", "hold")
MAX_HEAD_BYTES = 64 * 1024
HEAD_TIMEOUT_SECONDS = 30
IDLE_TUNNEL_SECONDS = 120


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, site_port: int, mode: str) -> None:
        super().__init__(address, ProxyHandler)
        self.site_port = site_port
        self.connects = Journal()
        self._mode = mode
        self._mode_changed = threading.Condition()

    @property
    def mode(self) -> str:
        with self._mode_changed:
            return self._mode

    def set_mode(self, mode: str) -> None:
        with self._mode_changed:
            self._mode = mode
            self._mode_changed.notify_all()

    def wait_while_held(self) -> str:
        with self._mode_changed:
            self._mode_changed.wait_for(lambda: self._mode != "hold")
            return self._mode

    def handle_error(self, request, client_address) -> None:
        kind, value, _ = sys.exc_info()
        print(f"proxy: connection from {client_address[1]} ended: {kind.__name__}: {value}", file=sys.stderr)


def _read_head(sock: socket.socket) -> bytes | None:
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD_BYTES:
            return None
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def _pipe(a: socket.socket, b: socket.socket, early: bytes) -> None:
    if early:
        b.sendall(early)
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], IDLE_TUNNEL_SECONDS)
        if not readable:
            return
        for source in readable:
            chunk = source.recv(65536)
            if not chunk:
                return
            (b if source is a else a).sendall(chunk)


class ProxyHandler(socketserver.BaseRequestHandler):
    def _answer(self, status: str, body: bytes = b"", content_type: str = "text/plain") -> None:
        self.request.sendall(
            f"HTTP/1.1 {status}\r\nContent-Type: {content_type}\r\nContent-Length: {len(body)}\r\n"
            "Connection: close\r\n\r\n".encode()
            + body
        )

    def handle(self) -> None:
        self.request.settimeout(HEAD_TIMEOUT_SECONDS)
        head = _read_head(self.request)
        if head is None:
            return
        head_end = head.index(b"\r\n\r\n") + 4
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split()
        if len(parts) != 3:
            self._answer("400 Bad Request")
            return
        method, target, _ = parts
        if method == "CONNECT":
            self._connect(target, head[head_end:])
        elif target.startswith("/"):
            self._control(method, target)
        else:
            # Plain-http proxying would let a page reach something the test did not stand in for.
            self.server.connects.append({"method": method, "target": target, "outcome": "forbidden"})
            self._answer("403 Forbidden", b"only CONNECT to the stand-in hosts\n")

    def _connect(self, target: str, early: bytes) -> None:
        host, _, port = target.rpartition(":")
        host = host.lower()
        mode = self.server.mode
        allowed = host in HOSTS and port == "443"
        record = self.server.connects.append(
            {"method": "CONNECT", "target": target, "host": host, "mode": mode, "outcome": "pending"}
        )
        if not allowed:
            record["outcome"] = "forbidden"
            self._answer("403 Forbidden", b"not a stand-in host\n")
            return
        if mode == "hold":
            mode = self.server.wait_while_held()
        record["outcome"] = mode
        if mode == "refuse":
            self._answer("502 Bad Gateway", b"the stand-in refuses this connection\n")
            return
        if mode == "drop":
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.server.site_port), timeout=HEAD_TIMEOUT_SECONDS)
        except OSError as error:
            record["outcome"] = f"upstream failed: {error}"
            self._answer("502 Bad Gateway", b"the stand-in site is not there\n")
            return
        with upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.request.settimeout(None)
            upstream.settimeout(None)
            _pipe(self.request, upstream, early)

    def _control(self, method: str, target: str) -> None:
        split = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(split.query)
        if split.path == "/__connects" and method == "GET":
            try:
                after = int(query.get("after", ["0"])[0])
                wait = float(query.get("wait", ["0"])[0])
            except ValueError:
                self._answer("400 Bad Request", b"after and wait must be numbers\n")
                return
            body = json.dumps(self.server.connects.since(after, wait)).encode()
            self._answer("200 OK", body, "application/json")
        elif split.path == "/__mode" and method == "GET":
            self._answer("200 OK", json.dumps({"mode": self.server.mode}).encode(), "application/json")
        elif split.path == "/__mode" and method == "POST":
            mode = query.get("mode", [""])[0]
            if mode not in MODES:
                self._answer("400 Bad Request", f"mode must be one of {', '.join(MODES)}\n".encode())
                return
            self.server.set_mode(mode)
            self._answer("200 OK", json.dumps({"mode": mode}).encode(), "application/json")
        else:
            self._answer("404 Not Found", b"no such control endpoint\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--site-port", type=int, required=True)
    parser.add_argument("--mode", choices=MODES, default="normal")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    return serve_announced(Proxy(("127.0.0.1", args.port), args.site_port, args.mode), "proxy_port")


if __name__ == "__main__":
    sys.exit(main())
