"""The stand-in on its own, without the client: what the client tests rely on must hold here first."""

import json
import socket
import ssl
import tempfile
import unittest
from pathlib import Path

from harness import APEX_HOST, DEV_HOST, HOSTS, IDENTITY_PROVIDER_HOST, LOGIN_URL, WWW_HOST, StandIn, WaitTimeout, connect_to, request_for


class StandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls._tmp = tempfile.TemporaryDirectory(prefix="ostrevan-standin-")
        cls.standin = StandIn(Path(cls._tmp.name)).start()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.standin.stop()
        cls._tmp.cleanup()

    def setUp(self) -> None:
        self.standin.set_proxy_mode("normal")

    def test_login_page_through_the_proxy_tunnel_is_logged(self) -> None:
        requests_before, connects_before = self.standin.request_mark(), self.standin.connect_mark()
        response = self.standin.fetch(LOGIN_URL)
        self.assertEqual(response.status, 200)
        self.assertIn("text/html", response.headers["Content-Type"])
        self.assertEqual(response.headers["Cache-Control"], "no-store")
        body = response.body.decode()
        for link in ('href="/pricing"', 'href="/app?desktop_auth=1"', f'href="https://{IDENTITY_PROVIDER_HOST}/signin', "location.assign("):
            self.assertIn(link, body)
        self.assertIn('src="/_standin/report.js"', body)

        request = self.standin.wait_for_request(request_for(WWW_HOST, "/login.html"), timeout=5, after=requests_before)
        self.assertGreater(request["time"], 0)
        connect = self.standin.wait_for_connect(connect_to(WWW_HOST), timeout=5, after=connects_before)
        self.assertEqual((connect["target"], connect["outcome"]), (f"{WWW_HOST}:443", "normal"))

    def test_every_host_routes_to_its_own_pages(self) -> None:
        cases = [
            (f"https://{WWW_HOST}/settings", 200, 'data-page="settings"'),
            (f"https://{WWW_HOST}/help", 200, 'data-page="help"'),
            (f"https://{WWW_HOST}/", 200, 'data-page="home"'),
            (f"https://{WWW_HOST}/pricing", 200, 'data-page="pricing"'),
            (f"https://{APEX_HOST}/", 200, "Stand-in apex home"),
            (f"https://{APEX_HOST}/login.html", 404, "no fixture"),
            (f"https://{DEV_HOST}/login.html", 200, 'data-page="dev-login"'),
            (f"https://{IDENTITY_PROVIDER_HOST}/signin?client=x", 200, 'data-page="identity-provider"'),
            (f"https://{DEV_HOST}/_standin/report.js", 200, "__standinReport"),
            (f"https://{WWW_HOST}/_standin/../login.html", 404, "no fixture"),
            (f"https://{WWW_HOST}/%2e%2e/{APEX_HOST}/index.html", 404, "no fixture"),
        ]
        for url, status, marker in cases:
            with self.subTest(url=url):
                response = self.standin.fetch(url)
                self.assertEqual(response.status, status)
                self.assertIn(marker, response.body.decode())

    def test_one_certificate_serves_every_host_and_verifies_against_the_run_ca(self) -> None:
        # WebKit offers h2 first; the stand-in speaks HTTP/1.1 only and must say so.
        browser_like = ssl.create_default_context(cafile=str(self.standin.certs.ca_cert))
        browser_like.set_alpn_protocols(["h2", "http/1.1"])
        for host in HOSTS:
            with self.subTest(host=host), socket.create_connection(("127.0.0.1", self.standin.site_port), 5) as raw:
                with browser_like.wrap_socket(raw, server_hostname=host) as tls:
                    self.assertEqual(tls.selected_alpn_protocol(), "http/1.1")
        with socket.create_connection(("127.0.0.1", self.standin.site_port), 5) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                self.standin.ssl_context.wrap_socket(raw, server_hostname="www.example.com")

    def test_reports_are_kept_and_waited_for(self) -> None:
        before = self.standin.report_mark()
        report = {"kind": "load", "page": "login", "href": LOGIN_URL, "globals": {"__OSTREVAN_DESKTOP__": {"type": "boolean", "value": True}}}
        response = self.standin.fetch(f"https://{WWW_HOST}/__report", method="POST", body=json.dumps(report).encode(),
                                      headers={"Content-Type": "text/plain"})  # fmt: skip
        self.assertEqual(response.status, 204)
        record = self.standin.wait_for_report(lambda r: r["report"].get("kind") == "load", timeout=5, after=before)
        self.assertEqual((record["host"], record["report"]), (WWW_HOST, report))

        bad = self.standin.fetch(f"https://{WWW_HOST}/__report", method="POST", body=b"{not json")
        self.assertEqual(bad.status, 400)
        self.assertEqual(self.standin.reports(after=record["seq"]), [])

    def test_a_wait_ends_when_its_request_arrives_and_fails_when_none_does(self) -> None:
        before = self.standin.request_mark()
        with self.assertRaises(WaitTimeout) as caught:
            self.standin.wait_for_request(request_for(WWW_HOST, "/never"), timeout=0.5, after=before)
        self.assertIn("/never", str(caught.exception))
        self.standin.fetch(f"https://{WWW_HOST}/never")
        found = self.standin.wait_for_request(request_for(WWW_HOST, "/never"), timeout=5, after=before)
        self.assertEqual(self.standin.requests(after=found["seq"]), [], "the journal reads themselves are not logged")

    def test_proxy_refuses_other_targets_and_plain_http(self) -> None:
        before = self.standin.connect_mark()
        cases = [
            (b"CONNECT www.example.com:443 HTTP/1.1\r\nHost: www.example.com:443\r\n\r\n", b"HTTP/1.1 403"),
            (f"CONNECT {WWW_HOST}:80 HTTP/1.1\r\n\r\n".encode(), b"HTTP/1.1 403"),
            (f"GET http://{WWW_HOST}/login.html HTTP/1.1\r\nHost: {WWW_HOST}\r\n\r\n".encode(), b"HTTP/1.1 403"),
        ]
        for request, answer in cases:
            with self.subTest(request=request[:40]):
                self.assertTrue(self._raw_proxy(request).startswith(answer))
        outcomes = [record["outcome"] for record in self.standin.connects(after=before)]
        self.assertEqual(outcomes, ["forbidden"] * 3)

    def test_proxy_modes_refuse_drop_and_hold(self) -> None:
        connect = f"CONNECT {WWW_HOST}:443 HTTP/1.1\r\nHost: {WWW_HOST}:443\r\n\r\n".encode()
        self.standin.set_proxy_mode("refuse")
        self.assertTrue(self._raw_proxy(connect).startswith(b"HTTP/1.1 502"))
        self.standin.set_proxy_mode("drop")
        self.assertEqual(self._raw_proxy(connect), b"")

        self.standin.set_proxy_mode("hold")
        before = self.standin.connect_mark()
        with socket.create_connection(("127.0.0.1", self.standin.proxy_port), 5) as held:
            held.sendall(connect)
            self.standin.wait_for_connect(connect_to(WWW_HOST), timeout=5, after=before)
            held.settimeout(0.3)
            with self.assertRaises(socket.timeout, msg="a held CONNECT gets no answer"):
                held.recv(100)
            self.standin.set_proxy_mode("normal")
            held.settimeout(5)
            self.assertTrue(held.recv(100).startswith(b"HTTP/1.1 200"), "released into the tunnel")

    def _raw_proxy(self, request: bytes) -> bytes:
        with socket.create_connection(("127.0.0.1", self.standin.proxy_port), 5) as sock:
            sock.sendall(request)
            sock.settimeout(5)
            data = b""
            while chunk := sock.recv(4096):
                data += chunk
            return data


if __name__ == "__main__":
    unittest.main()
