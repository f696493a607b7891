"""Harness for the end-to-end tests: the stand-in site and proxy, the desktop under test, and the client.

Everything a test starts lives in its own temporary directory and process group and is stopped by its
process id when the test ends. Waits are bounded and wait on an event where one can be observed: a request
or report reaching the stand-in (long-polled), a CONNECT at the proxy, a window mapping (`xdotool --sync`).
What has no event of its own (a file the opener appends to, the pixels on screen, a window's geometry after
the window manager has acted) is polled at a short interval under the same kind of deadline.
"""

from __future__ import annotations

import http.client
import json
import os
import select
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, TypeVar

E2E_DIR = Path(__file__).resolve().parent
STANDIN_DIR = E2E_DIR / "standin"
if str(E2E_DIR) not in sys.path:
    sys.path.insert(0, str(E2E_DIR))

from standin.certs import HOSTS, CertSet, make_certs  # noqa: E402 - needs the path above

PYTHON = "/usr/bin/python3"
CONVERT = "/usr/bin/convert"
IMPORT = "/usr/bin/import"

WWW_HOST, APEX_HOST, DEV_HOST, IDENTITY_PROVIDER_HOST, OFFSITE_HOST = HOSTS
LOGIN_URL = f"https://{WWW_HOST}/login.html"
ACCENT = "#4f46e5"
WINDOW_TITLE_PATTERN = "^Ostrevan$"

T = TypeVar("T")


class WaitTimeout(AssertionError):
    """A bounded wait ran out; an AssertionError so that unittest counts it as a failure of the behaviour."""


def wait_until(probe: Callable[[], T | None], timeout: float, what: str, interval: float = 0.1) -> T:
    """Polls `probe` until it gives something other than None or False. For states with no event to wait on."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value is not None and value is not False:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


# --------------------------------------------------------------------------------------------- processes


class ManagedProcess:
    """A child in its own process group, so stopping it also stops what it started (WebKit's helpers)."""

    def __init__(self, argv: list[str], log_path: Path, env: dict | None = None, cwd: Path | None = None,
                 stdout=None) -> None:  # fmt: skip
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "ab")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(
            argv,
            stdin=subprocess.DEVNULL,
            stdout=stdout if stdout is not None else self._log,
            stderr=self._log,
            env=env,
            cwd=cwd,
            start_new_session=True,
        )
        self.pid = self.proc.pid

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait(self, timeout: float) -> int:
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"{Path(self.argv[0]).name} (pid {self.pid}) did not exit within {timeout:.1f} s") from None

    def stop(self, grace: float = 5.0) -> int | None:
        """Ends the process group: SIGTERM, then SIGKILL after `grace` seconds. Safe to call twice."""
        if self.proc.poll() is None:
            self._signal_group(signal.SIGTERM)
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self._signal_group(signal.SIGKILL)
                self.proc.wait(grace)
        # Helpers of a child that exited by itself may still be around in its group.
        self._signal_group(signal.SIGKILL)
        self._log.close()
        return self.proc.returncode

    def _signal_group(self, sig: int) -> None:
        try:
            os.killpg(self.pid, sig)  # the group id is the child's pid: start_new_session
        except (ProcessLookupError, PermissionError):
            pass

    def log_text(self) -> str:
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    def log_tail(self, lines: int = 40) -> str:
        try:
            return "\n".join(self.log_path.read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""


def _start_announcing(argv: list[str], log_path: Path, key: str, timeout: float = 15.0, env: dict | None = None):
    """Starts a server that prints one JSON line with its port on stdout once it listens; returns (process, port)."""
    process = ManagedProcess(argv, log_path, env=env, stdout=subprocess.PIPE)
    stream = process.proc.stdout
    ready, _, _ = select.select([stream], [], [], timeout)
    line = stream.readline() if ready else b""
    stream.close()
    try:
        return process, int(json.loads(line)[key])
    except (ValueError, KeyError, TypeError):
        process.stop()
        raise RuntimeError(f"{Path(argv[1]).name} did not announce its port: {line!r}\n{process.log_tail()}") from None


# ------------------------------------------------------------------------------------------------ stand-in


class _PinnedHTTPSConnection(http.client.HTTPSConnection):
    """HTTPS to a name the stand-in serves, connected straight to its loopback port (no proxy, no DNS)."""

    def __init__(self, host: str, port: int, context: ssl.SSLContext, timeout: float) -> None:
        super().__init__(host, 443, context=context, timeout=timeout)
        self._loopback_port = port

    def connect(self) -> None:
        sock = socket.create_connection(("127.0.0.1", self._loopback_port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


@dataclass(frozen=True)
class Response:
    status: int
    headers: dict
    body: bytes

    def json(self):
        return json.loads(self.body)


class StandIn:
    """The per-run CA, the stand-in site and the forward proxy. Use as a context manager, or start()/stop()."""

    def __init__(self, workdir: Path, proxy_mode: str = "normal") -> None:
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.initial_proxy_mode = proxy_mode
        self.certs: CertSet | None = None
        self.site: ManagedProcess | None = None
        self.proxy: ManagedProcess | None = None
        self.site_port = 0
        self.proxy_port = 0
        self._context: ssl.SSLContext | None = None

    # lifecycle

    def start(self) -> "StandIn":
        try:
            self.certs = make_certs(self.workdir / "pki")
            self._context = ssl.create_default_context(cafile=str(self.certs.ca_cert))
            self.site, self.site_port = _start_announcing(
                [PYTHON, str(STANDIN_DIR / "site.py"), "--cert", str(self.certs.server_cert), "--key", str(self.certs.server_key)],
                self.workdir / "site.log",
                "site_port",
            )
            self.proxy, self.proxy_port = _start_announcing(
                [PYTHON, str(STANDIN_DIR / "proxy.py"), "--site-port", str(self.site_port), "--mode", self.initial_proxy_mode],
                self.workdir / "proxy.log",
                "proxy_port",
            )
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self) -> None:
        for process in (self.proxy, self.site):
            if process is not None:
                process.stop()

    def __enter__(self) -> "StandIn":
        return self.start()

    def __exit__(self, *_) -> None:
        self.stop()

    @property
    def proxy_url(self) -> str:
        return f"http://127.0.0.1:{self.proxy_port}"

    @property
    def ssl_context(self) -> ssl.SSLContext:
        assert self._context is not None, "start() first"
        return self._context

    # talking to the site and the proxy

    def fetch(self, url: str, method: str = "GET", body: bytes | None = None, headers: dict | None = None,
              via_proxy: bool = True, timeout: float = 10.0) -> Response:  # fmt: skip
        """An HTTPS request to a stand-in URL, through the proxy's CONNECT tunnel (as the client does) or straight to the site."""
        split = urllib.parse.urlsplit(url)
        if split.scheme != "https" or not split.hostname:
            raise ValueError(f"not an https URL: {url}")
        if via_proxy:
            connection = http.client.HTTPSConnection("127.0.0.1", self.proxy_port, context=self.ssl_context, timeout=timeout)
            connection.set_tunnel(split.hostname, split.port or 443)
        else:
            connection = _PinnedHTTPSConnection(split.hostname, self.site_port, self.ssl_context, timeout)
        target = urllib.parse.urlunsplit(("", "", split.path or "/", split.query, ""))
        try:
            connection.request(method, target, body=body, headers=headers or {})
            response = connection.getresponse()
            return Response(response.status, dict(response.getheaders()), response.read())
        finally:
            connection.close()

    def _site_journal(self, path: str, after: int, wait: float) -> list[dict]:
        query = urllib.parse.urlencode({"after": after, "wait": f"{wait:.3f}"})
        response = self.fetch(f"https://{WWW_HOST}{path}?{query}", via_proxy=False, timeout=wait + 10)
        if response.status != 200:
            raise RuntimeError(f"{path}: HTTP {response.status}: {response.body[:200]!r}")
        return response.json()

    def _proxy_control(self, method: str, target: str, timeout: float = 10.0):
        connection = http.client.HTTPConnection("127.0.0.1", self.proxy_port, timeout=timeout)
        try:
            connection.request(method, target)
            response = connection.getresponse()
            body = response.read()
            if response.status != 200:
                raise RuntimeError(f"proxy {target}: HTTP {response.status}: {body[:200]!r}")
            return json.loads(body)
        finally:
            connection.close()

    def requests(self, after: int = 0, wait: float = 0.0) -> list[dict]:
        """The site's request log: {seq, time, method, host, path, query, target, referer, user_agent}."""
        return self._site_journal("/__requests", after, wait)

    def reports(self, after: int = 0, wait: float = 0.0) -> list[dict]:
        """Page reports: {seq, time, host, origin, report}; `report` is what pages/_shared/report.js sent."""
        return self._site_journal("/__reports", after, wait)

    def connects(self, after: int = 0, wait: float = 0.0) -> list[dict]:
        """The proxy's log: {seq, time, method, target, host, mode, outcome}."""
        query = urllib.parse.urlencode({"after": after, "wait": f"{wait:.3f}"})
        return self._proxy_control("GET", f"/__connects?{query}", timeout=wait + 10)

    def set_proxy_mode(self, mode: str) -> None:
        """normal, refuse, drop or hold (see standin/proxy.py)."""
        self._proxy_control("POST", f"/__mode?mode={mode}")

    def request_mark(self) -> int:
        """The last request's sequence number: pass it as `after` to wait only for later requests."""
        records = self.requests()
        return records[-1]["seq"] if records else 0

    def report_mark(self) -> int:
        records = self.reports()
        return records[-1]["seq"] if records else 0

    def connect_mark(self) -> int:
        records = self.connects()
        return records[-1]["seq"] if records else 0

    def _wait_in(self, read: Callable[[int, float], list[dict]], predicate: Callable[[dict], bool], timeout: float,
                 after: int, what: str | None) -> dict:  # fmt: skip
        what = what or getattr(predicate, "description", "a matching record")
        deadline = time.monotonic() + timeout
        seen: list[dict] = []
        while True:
            left = deadline - time.monotonic()
            batch = read(after, max(0.0, min(left, 5.0)))
            for record in batch:
                after = max(after, record["seq"])
                seen.append(record)
                if predicate(record):
                    return record
            if left <= 0:
                summary = "\n  ".join(json.dumps(r)[:300] for r in seen[-15:]) or "(nothing)"
                raise WaitTimeout(f"timed out after {timeout:.1f} s waiting for {what}; last records seen:\n  {summary}")

    def wait_for_request(self, predicate: Callable[[dict], bool], timeout: float = 15.0, after: int = 0,
                         what: str | None = None) -> dict:  # fmt: skip
        return self._wait_in(self.requests, predicate, timeout, after, what)

    def wait_for_report(self, predicate: Callable[[dict], bool], timeout: float = 15.0, after: int = 0,
                        what: str | None = None) -> dict:  # fmt: skip
        """`predicate` gets the whole record; the page's own report is record['report']. Returns the record."""
        return self._wait_in(self.reports, predicate, timeout, after, what)

    def wait_for_connect(self, predicate: Callable[[dict], bool], timeout: float = 15.0, after: int = 0,
                         what: str | None = None) -> dict:  # fmt: skip
        return self._wait_in(self.connects, predicate, timeout, after, what)


# Predicates for the waits above. Each carries a description, which a timed-out wait names.


def described(description: str, predicate: Callable[[dict], bool]) -> Callable[[dict], bool]:
    predicate.description = description  # type: ignore[attr-defined]
    return predicate


def request_for(host: str, path: str, method: str = "GET") -> Callable[[dict], bool]:
    return described(
        f"{method} https://{host}{path} at the site",
        lambda r: r["host"] == host and r["path"] == path and r["method"] == method,
    )


def report_of(kind: str, page: str | None = None, in_frame: bool = False, other_than: Iterable[str] = ()) -> Callable[[dict], bool]:
    """A report of `kind` from the main frame (or a frame) of `page`; `other_than` excludes document ids already seen."""
    excluded = set(other_than)

    def matches(record: dict) -> bool:
        report = record["report"]
        return (
            report.get("kind") == kind
            and (page is None or report.get("page") == page)
            and bool(report.get("inFrame")) == in_frame
            and report.get("documentId") not in excluded
        )

    where = "an embedded frame" if in_frame else "the main frame"
    fresh = f", from a document other than {sorted(excluded)}" if excluded else ""
    return described(f"a {kind!r} report from {where} of page {page or 'any'}{fresh}", matches)


def connect_to(host: str) -> Callable[[dict], bool]:
    return described(f"CONNECT {host}:443 at the proxy", lambda r: r.get("method") == "CONNECT" and r.get("host") == host)


# ------------------------------------------------------------------------------------------------- desktop


@dataclass(frozen=True)
class Box:
    x: int
    y: int
    width: int
    height: int

    @property
    def centre(self) -> tuple[int, int]:
        return self.x + self.width // 2, self.y + self.height // 2

    def geometry(self) -> str:
        return f"{self.width}x{self.height}+{self.x}+{self.y}"


@dataclass(frozen=True)
class WindowGeometry:
    """The client window as X sees it: absolute position of the client area, its size, and its map state."""

    x: int
    y: int
    width: int
    height: int
    map_state: str

    @property
    def box(self) -> Box:
        return Box(self.x, self.y, self.width, self.height)


@dataclass(frozen=True)
class ColourArea:
    box: Box | None  # bounding box on screen of the pixels of that colour, None when there are none
    count: int


def _run(argv: list[str], timeout: float = 10.0, check: bool = True) -> str:
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


class Desktop:
    """The X display the tests run on (tests/rig/run-in-display): windows, keys, pointer, screenshots."""

    def __init__(self, workdir: Path) -> None:
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("no DISPLAY: run the tests under tests/rig/run-in-display")
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self._shots = 0

    # windows

    def find_window(self, name: str = WINDOW_TITLE_PATTERN, timeout: float = 20.0, process: ManagedProcess | None = None) -> int:
        """Waits for a visible window whose title matches `name`; fails early if `process` exits meanwhile."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            # --sync waits for the window to map; the short slices let an exited client fail the wait at once.
            # A window destroyed during the search's tree walk makes xdotool fail with BadWindow: search again.
            try:
                out = _run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name], timeout=max(0.1, min(left, 2.0)), check=False)
                if out.split():
                    return int(out.split()[0])
            except subprocess.TimeoutExpired:
                pass
            if process is not None and not process.running():
                raise WaitTimeout(f"the client exited ({process.proc.returncode}) before a window {name!r} mapped:\n{process.log_tail()}")
            if time.monotonic() >= deadline:
                raise WaitTimeout(f"no visible window {name!r} within {timeout:.1f} s")

    def visible_windows(self, name: str = WINDOW_TITLE_PATTERN) -> list[int]:
        out = _run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
        return [int(w) for w in out.split()]

    def geometry(self, window: int) -> WindowGeometry:
        out = _run(["xwininfo", "-id", str(window)])
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
        return WindowGeometry(
            x=int(fields["Absolute upper-left X"]),
            y=int(fields["Absolute upper-left Y"]),
            width=int(fields["Width"]),
            height=int(fields["Height"]),
            map_state=fields["Map State"],
        )

    def frame_extents(self, window: int) -> tuple[int, int, int, int]:
        """(left, right, top, bottom) of the window manager's frame; zeros without one."""
        out = _run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        left, right, top, bottom = (int(v) for v in out.split("=", 1)[1].split(","))
        return (left, right, top, bottom)

    def screen_size(self) -> tuple[int, int]:
        out = _run(["xwininfo", "-root"])
        fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return int(fields["Width"]), int(fields["Height"])

    def wait_for_geometry(self, window: int, predicate: Callable[[WindowGeometry], bool], timeout: float = 10.0,
                          what: str = "the window geometry") -> WindowGeometry:  # fmt: skip
        """The window manager applies moves and sizes asynchronously; waits until `predicate` holds twice in a row."""
        last: list[WindowGeometry] = []

        def probe():
            now = self.geometry(window)
            settled = bool(last) and last[-1] == now and predicate(now)
            last.append(now)
            return now if settled else None

        try:
            return wait_until(probe, timeout, what, interval=0.1)
        except WaitTimeout as error:
            raise WaitTimeout(f"{error}; last seen {last[-1] if last else None}") from None

    # input

    def focus(self, window: int) -> None:
        # windowactivate goes through the window manager (EWMH); windowfocus then sets X input focus, which
        # also works if the manager declined to activate.
        _run(["xdotool", "windowactivate", "--sync", str(window)], check=False, timeout=5)
        _run(["xdotool", "windowfocus", "--sync", str(window)], timeout=5)

    def key(self, window: int, *keys: str) -> None:
        """Types key chords (xdotool names, e.g. 'ctrl+r', 'F10') into `window` through XTEST, as a keyboard would."""
        self.focus(window)
        _run(["xdotool", "key", "--delay", "60", *keys])

    def press(self, *keys: str) -> None:
        """Types key chords through XTEST wherever the focus is, as a keyboard would; system-wide grabs see them."""
        _run(["xdotool", "key", "--delay", "60", *keys])

    def hold(self, *keys: str, seconds: float) -> None:
        """Holds the keys down for `seconds` (the server repeats a held key), then lets go in reverse order."""
        _run(["xdotool", "keydown", *keys, "sleep", str(seconds), "keyup", *reversed(keys)], timeout=seconds + 10)

    def minimize(self, window: int) -> None:
        _run(["xdotool", "windowminimize", "--sync", str(window)], timeout=5, check=False)

    def active_window(self) -> int | None:
        """The window the window manager says is active (_NET_ACTIVE_WINDOW)."""
        out = _run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
        if "#" not in out:
            return None
        return int(out.split("#", 1)[1].strip().split(",")[0], 16)

    def type_text(self, window: int, text: str) -> None:
        """Types `text` into `window` through XTEST, character by character."""
        self.focus(window)
        _run(["xdotool", "type", "--delay", "40", text], timeout=30)

    def pointer(self) -> tuple[int, int]:
        out = _run(["xdotool", "getmouselocation", "--shell"])
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def click(self, x: int, y: int, button: int = 1) -> None:
        # "--sync" waits for the pointer to move, which it never does when it is there already.
        if self.pointer() != (x, y):
            _run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        _run(["xdotool", "click", str(button)])

    def move(self, window: int, x: int, y: int) -> None:
        _run(["xdotool", "windowmove", "--sync", str(window), str(x), str(y)], timeout=5, check=False)

    def resize(self, window: int, width: int, height: int) -> None:
        _run(["xdotool", "windowsize", "--sync", str(window), str(width), str(height)], timeout=5, check=False)

    # pixels

    def screenshot(self, label: str = "screen") -> Path:
        self._shots += 1
        path = self.workdir / f"{self._shots:03d}-{label}.png"
        _run([IMPORT, "-window", "root", str(path)], timeout=15)
        return path

    @staticmethod
    def pixel(png: Path, x: int, y: int) -> str:
        """The colour at (x, y) as ImageMagick writes it, e.g. 'srgb(79,70,229)'."""
        return _run([CONVERT, str(png), "-format", f"%[pixel:p{{{x},{y}}}]", "info:"]).strip()

    @staticmethod
    def colour_area(png: Path, colour: str, region: Box | None = None, fuzz: str = "4%") -> ColourArea:
        """Where on the screenshot `colour` appears (within `fuzz`) and how many pixels have it; in screen coordinates."""
        argv = [CONVERT, str(png)]
        if region is not None:
            argv += ["-crop", region.geometry(), "+repage"]
        # Matching pixels white, everything else black; the trim box of that mask is the colour's extent.
        argv += ["-alpha", "off", "-fuzz", fuzz, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                 "-fuzz", "0", "-format", "%[fx:int(mean*w*h+0.5)] %@", "info:"]  # fmt: skip
        count_text, geometry = _run(argv).split()
        count = int(count_text)
        if count == 0:
            return ColourArea(None, 0)
        size, _, offset = geometry.partition("+")
        width, height = (int(v) for v in size.split("x"))
        x, y = (int(v) for v in offset.split("+"))
        if region is not None:
            x, y = x + region.x, y + region.y
        return ColourArea(Box(x, y, width, height), count)

    def wait_for_screen(self, probe: Callable[[Path], T | None], timeout: float, what: str, label: str = "screen") -> T:
        """Takes screenshots until `probe(png)` gives a value. The screen has no event to wait on."""
        shots: list[Path] = []

        def attempt():
            shot = self.screenshot(label)
            shots.append(shot)
            value = probe(shot)
            if value is None or value is False:
                if len(shots) > 3:
                    shots.pop(0).unlink(missing_ok=True)  # keep the last few for the post-mortem
                return None
            return value

        try:
            return wait_until(attempt, timeout, what, interval=0.2)
        except WaitTimeout as error:
            raise WaitTimeout(f"{error}; last screenshot {shots[-1] if shots else None}") from None


# --------------------------------------------------------------------------------------------------- client


def client_executable() -> tuple[Path | None, str]:
    """The client test executable from OSTREVAN_E2E_CLIENT, or None and why it cannot be used."""
    value = os.environ.get("OSTREVAN_E2E_CLIENT", "")
    if not value:
        return None, "OSTREVAN_E2E_CLIENT is not set"
    path = Path(value)
    if not path.is_file() or not os.access(path, os.X_OK):
        return None, f"OSTREVAN_E2E_CLIENT={value} is not an executable file"
    return path, ""


OPENER_DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Stand-in browser
Exec={opener} %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;
"""

OPENER_SCHEMES = ("x-scheme-handler/http", "x-scheme-handler/https", "text/html")

# A session bus with no service directories: nothing is started on demand, so no portal or accessibility
# bus outlives the test or mounts anything in its runtime directory.
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Client:
    """One user's copy of the client: its own HOME and XDG dirs (kept across launches, so window state
    persists), its own session bus, a stand-in system opener, and the stand-in's proxy and certificate."""

    def __init__(self, executable: Path, standin: StandIn, workdir: Path) -> None:
        self.executable = Path(executable)
        self.standin = standin
        self.workdir = Path(workdir)
        self.home = self.workdir / "home"
        # A socket address holds at most 107 bytes, so the runtime directory gets a short path of
        # its own rather than one under the (long) scenario directory.
        self.runtime = Path(tempfile.mkdtemp(prefix="ov-rt-"))
        self.opener_record = self.workdir / "opener-record.txt"
        self.dialog_journal = self.workdir / "dialogs.jsonl"
        self.launches: list[ManagedProcess] = []
        self._bus: ManagedProcess | None = None
        self._bus_address = ""
        self._prepare_home()

    def _prepare_home(self) -> None:
        runtime = self.runtime
        for directory in (self.home / ".config", self.home / ".cache", self.home / ".local/share/applications", runtime):
            directory.mkdir(parents=True, exist_ok=True)
        runtime.chmod(stat.S_IRWXU)
        bin_dir = self.workdir / "bin"
        bin_dir.mkdir(exist_ok=True)
        opener = bin_dir / "xdg-open"
        shutil.copy2(STANDIN_DIR / "fake-xdg-open", opener)
        opener.chmod(0o755)
        self.opener_record.touch()
        # GIO picks the default browser from mimeapps.list rather than running xdg-open; both roads lead to the stand-in.
        (self.home / ".local/share/applications/standin-browser.desktop").write_text(OPENER_DESKTOP_ENTRY.format(opener=opener))
        defaults = "".join(f"{scheme}=standin-browser.desktop\n" for scheme in OPENER_SCHEMES)
        (self.home / ".config/mimeapps.list").write_text(f"[Default Applications]\n{defaults}")

    def _session_bus(self) -> str:
        if self._bus is None:
            config = self.workdir / "session-bus.conf"
            config.write_text(SESSION_BUS_CONFIG)
            process = ManagedProcess(
                ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile", "--print-address=1"],
                self.workdir / "dbus.log",
                stdout=subprocess.PIPE,
            )
            ready, _, _ = select.select([process.proc.stdout], [], [], 10)
            address = process.proc.stdout.readline().decode().strip() if ready else ""
            process.proc.stdout.close()
            if not address:
                process.stop()
                raise RuntimeError(f"dbus-daemon gave no address:\n{process.log_tail()}")
            self._bus, self._bus_address = process, address
        return self._bus_address

    @property
    def env(self) -> dict:
        env = {key: value for key, value in os.environ.items() if not key.startswith(("OSTREVAN_", "XDG_", "DBUS_"))}
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            XDG_RUNTIME_DIR=str(self.runtime),
            DBUS_SESSION_BUS_ADDRESS=self._session_bus(),
            PATH=f"{self.workdir / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}",
            NO_AT_BRIDGE="1",
            GSETTINGS_BACKEND="memory",
            GDK_BACKEND="x11",
            OSTREVAN_OPENER_RECORD=str(self.opener_record),
            OSTREVAN_TEST_DIALOG_JOURNAL=str(self.dialog_journal),
            OSTREVAN_TEST_PROXY=self.standin.proxy_url,
            OSTREVAN_TEST_CERT=str(self.standin.certs.server_cert),
        )
        return env

    def start(self, *args: str, without_display: bool = False, environment: dict | None = None) -> ManagedProcess:
        """`environment` changes this launch's environment: a value replaces the variable, None removes it."""
        index = len(self.launches) + 1
        env = {key: value for key, value in self.env.items() if not (without_display and key == "DISPLAY")}
        for key, value in (environment or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        process = ManagedProcess([str(self.executable), *args], self.workdir / f"client-{index}.log", env=env, cwd=self.home)
        self.launches.append(process)
        return process

    def launch_again(self, *args: str, timeout: float = 15.0, without_display: bool = False, environment: dict | None = None) -> int:
        """Starts a second copy while one runs and waits for it to exit; returns its exit status."""
        return self.start(*args, without_display=without_display, environment=environment).wait(timeout)

    def opener_calls(self) -> list[str]:
        return [line for line in self.opener_record.read_text().splitlines() if line]

    def wait_for_opener(self, predicate: Callable[[str], bool], timeout: float = 10.0, what: str = "a call of the system opener") -> str:
        def probe():
            return next((call for call in self.opener_calls() if predicate(call)), None)

        try:
            return wait_until(probe, timeout, what, interval=0.05)
        except WaitTimeout as error:
            raise WaitTimeout(f"{error}; opener calls so far: {self.opener_calls()}") from None

    def dialogs(self) -> list[dict]:
        """The dialogs the client showed, in order, as its backend journals them (kind, title, text...)."""
        try:
            lines = self.dialog_journal.read_text().splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines if line]

    def wait_for_dialog(self, predicate: Callable[[dict], bool], after: int = 0, timeout: float = 15.0, what: str = "a dialog") -> dict:
        """Waits for a dialog past the first `after` ones. The journal is a file with no event of its own: polled."""

        def probe():
            return next((entry for entry in self.dialogs()[after:] if predicate(entry)), None)

        try:
            return wait_until(probe, timeout, what, interval=0.1)
        except WaitTimeout as error:
            raise WaitTimeout(f"{error}; dialogs so far: {self.dialogs()}") from None

    def stop(self) -> None:
        for process in reversed(self.launches):
            process.stop()
        if self._bus is not None:
            self._bus.stop()
            self._bus = None
        shutil.rmtree(self.runtime, ignore_errors=True)

    def log_tails(self) -> str:
        return "\n".join(f"--- {p.log_path.name} (pid {p.pid}, rc {p.proc.returncode})\n{p.log_tail()}" for p in self.launches)
