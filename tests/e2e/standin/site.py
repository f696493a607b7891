"""Stand-in for the hosted site, the identity provider and one off-site host: one HTTPS server on loopback for all five.

One certificate covers every host, so the server does not look at SNI; it routes by the Host header and
serves the fixture pages under pages/<host>/. Everything that reaches it is recorded, and the fixture pages
post what they see to /__report; tests read both, waiting on them:

  GET  /__requests?after=N&wait=S   the request log after sequence number N, waiting up to S seconds for one
  GET  /__reports?after=N&wait=S    the page reports, the same way
  POST /__report                    a page's report (a JSON body, sent as text/plain so no preflight is needed)

The two reading endpoints are not themselves logged. The listening port is printed as one JSON line on
standard output once the server accepts connections.
"""

import argparse
import http.server
import json
import mimetypes
import ssl
import sys
import urllib.parse
from pathlib import Path

from journal import Journal, serve_announced

PAGES = Path(__file__).resolve().parent / "pages"
SHARED_PREFIX = "/_standin/"  # helper files every host serves, from pages/_shared
HOSTS = ("www.ostrevan.app", "ostrevan.app", "dev.ostrevan.app", "accounts.identity-provider.example", "offsite.example")
# (host, path) answered with a 302 to the address given.
REDIRECTS = {
    ("www.ostrevan.app", "/auth-start"): "https://project-one.backend-service.example/auth/v1/authorize?provider=github",
}
# (host, path) served with these headers besides the usual ones.
HEADERS = {
    # User content in a sandbox of its own: the document's origin is opaque, whatever its address says.
    ("www.ostrevan.app", "/user-content.html"): {"Content-Security-Policy": "sandbox allow-scripts"},
}
MAX_REPORT_BYTES = 1 << 20
SOCKET_TIMEOUT_SECONDS = 30


class StandInSite(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context: ssl.SSLContext) -> None:
        super().__init__(address, SiteHandler)
        self.requests = Journal()
        self.reports = Journal()
        # The handshake happens on the first read, in the handler's thread, so a client that stalls in
        # TLS cannot hold up the accept loop.
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address) -> None:
        kind, value, _ = sys.exc_info()
        print(f"site: connection from {client_address[0]}:{client_address[1]} ended: {kind.__name__}: {value}", file=sys.stderr)


def _resolve(host: str, path: str) -> Path | None:
    if path.startswith(SHARED_PREFIX):
        root, rest = PAGES / "_shared", path[len(SHARED_PREFIX) :]
    else:
        root, rest = PAGES / host, path.lstrip("/")
    root = root.resolve()
    rest = rest.rstrip("/")
    candidates = [rest, rest + ".html", rest + "/index.html"] if rest else ["index.html"]
    for name in candidates:
        candidate = (root / name).resolve()
        if candidate.is_relative_to(root) and candidate.is_file():
            return candidate
    return None


class SiteHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OstrevanStandIn/1"
    timeout = SOCKET_TIMEOUT_SECONDS

    def log_message(self, format, *args) -> None:  # noqa: A002 - the base class's name
        print("site: " + format % args, file=sys.stderr)

    def _host(self) -> str:
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            return host
        return host.rsplit(":", 1)[0] if ":" in host else host

    def _send(self, status: int, body: bytes, content_type: str, extra: dict | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_json(self, status: int, value) -> None:
        self._send(status, json.dumps(value).encode(), "application/json")

    def _journal_read(self, journal: Journal, query: dict) -> None:
        try:
            after = int(query.get("after", ["0"])[0])
            wait = float(query.get("wait", ["0"])[0])
        except ValueError:
            self._send_json(400, {"error": "after and wait must be numbers"})
            return
        self._send_json(200, journal.since(after, wait))

    def _record(self) -> tuple[str, str, dict]:
        split = urllib.parse.urlsplit(self.path)
        host = self._host()
        self.server.requests.append(
            {
                "method": self.command,
                "host": host,
                "path": split.path,
                "query": split.query,
                "target": self.path,
                "referer": self.headers.get("Referer"),
                "user_agent": self.headers.get("User-Agent"),
            }
        )
        return host, urllib.parse.unquote(split.path), urllib.parse.parse_qs(split.query)

    def do_GET(self) -> None:  # noqa: N802 - the base class's name
        split = urllib.parse.urlsplit(self.path)
        if split.path in ("/__requests", "/__reports"):
            journal = self.server.requests if split.path == "/__requests" else self.server.reports
            self._journal_read(journal, urllib.parse.parse_qs(split.query))
            return
        host, path, _ = self._record()
        if host not in HOSTS:
            self._send(421, b"unknown host\n", "text/plain")
            return
        if (host, path) in REDIRECTS:
            self._send(302, b"", "text/plain", {"Location": REDIRECTS[(host, path)]})
            return
        found = _resolve(host, path)
        if found is None:
            self._send(404, f"no fixture for {host}{path}\n".encode(), "text/plain")
            return
        content_type = mimetypes.guess_type(found.name)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type == "application/javascript":
            content_type += "; charset=utf-8"
        self._send(200, found.read_bytes(), content_type, HEADERS.get((host, path)))

    do_HEAD = do_GET

    def do_POST(self) -> None:  # noqa: N802 - the base class's name
        host, path, _ = self._record()
        length = int(self.headers.get("Content-Length") or 0)
        if path != "/__report":
            self.rfile.read(min(length, MAX_REPORT_BYTES))
            self._send(405, b"only /__report takes a POST\n", "text/plain")
            return
        if length > MAX_REPORT_BYTES:
            self._send(413, b"report too large\n", "text/plain")
            self.close_connection = True
            return
        raw = self.rfile.read(length)
        try:
            report = json.loads(raw)
        except ValueError as error:
            self._send_json(400, {"error": f"not JSON: {error}"})
            return
        self.server.reports.append({"host": host, "origin": self.headers.get("Origin"), "report": report})
        self._send(204, b"", "text/plain")


def _context(cert: Path, key: Path) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", type=Path, required=True)
    parser.add_argument("--key", type=Path, required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    return serve_announced(StandInSite(("127.0.0.1", args.port), _context(args.cert, args.key)), "site_port")


if __name__ == "__main__":
    sys.exit(main())
