"""The real client against the stand-in site, driven through the X display as a user would drive it.

Needs OSTREVAN_E2E_CLIENT (the client test executable, which routes the web engine through
OSTREVAN_TEST_PROXY and pins OSTREVAN_TEST_CERT for the stand-in hosts) and a display from
tests/rig/run-in-display; each scenario is skipped without the executable. OSTREVAN_E2E_KEEP=1 keeps every
scenario's directory (logs, screenshots, the client's HOME); a failing scenario's directory is always kept.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from harness import (
    ACCENT,
    APEX_HOST,
    DEV_HOST,
    IDENTITY_PROVIDER_HOST,
    LOGIN_URL,
    OFFSITE_HOST,
    WWW_HOST,
    STANDIN_DIR,
    Box,
    Client,
    Desktop,
    StandIn,
    wait_until,
    client_executable,
    connect_to,
    report_of,
    request_for,
)

VERSION = "1.0.3"
BUNDLE_ID = "app.ostrevan.desktop"
INNER_SIZE = (1440, 900)
SETTINGS_URL = f"https://{WWW_HOST}/settings"
OFFLINE_AFTER_SECONDS = 8.0  # the splash shows its offline panel this long after it started
SPLASH_NAVIGATES_AFTER_SECONDS = 0.82
SLASH_KEY = "61"  # the key at the US "/" position on the rig's keymap: pressed by code, whatever the layout
HELP_URL = f"https://{WWW_HOST}/help"
AUTHORIZE_URL = "https://project-one.backend-service.example/auth/v1/authorize?provider=github"


def splash_mark(area) -> Box | None:
    """The splash's accent: the 88 px mark above the wordmark. A box of that height means the splash is up."""
    return area.box if area.box is not None and area.box.height >= 60 else None


def try_again_button(area) -> Box | None:
    """The offline panel's accent: only the "Try Again" button, a wide short box (the mark is hidden then)."""
    box = area.box
    if box is None or not 20 <= box.height <= 56 or box.width < 2 * box.height:
        return None
    return box if area.count >= 0.6 * box.width * box.height else None


class ClientScenario(unittest.TestCase):
    def setUp(self) -> None:
        executable, reason = client_executable()
        if executable is None:
            self.skipTest(reason)
        self.workdir = Path(tempfile.mkdtemp(prefix=f"ostrevan-e2e-{self._testMethodName}-"))
        self.addCleanup(self._remove_workdir)
        self.desktop = Desktop(self.workdir / "screens")
        self.standin = StandIn(self.workdir / "standin", proxy_mode=self.initial_proxy_mode())
        self.standin.start()
        self.addCleanup(self.standin.stop)
        self.client = Client(executable, self.standin, self.workdir / "client")
        self.addCleanup(self.client.stop)  # runs before the stand-in stops: cleanups are last in, first out

    def initial_proxy_mode(self) -> str:
        return "normal"

    def _remove_workdir(self) -> None:
        failed = self._has_failed()
        if failed or os.environ.get("OSTREVAN_E2E_KEEP"):
            print(f"\n{self.id()}: kept {self.workdir}", file=sys.stderr)
            if failed:
                print(self.client.log_tails(), file=sys.stderr)
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def _has_failed(self) -> bool:
        # A cleanup runs inside its own part of the outcome, so the test's failures are read off the result.
        result = getattr(self._outcome, "result", None)
        problems = (getattr(result, "failures", []) or []) + (getattr(result, "errors", []) or [])
        return any(getattr(test, "test_case", test) is self for test, _ in problems)

    # steps shared by the scenarios

    def start_client(self, *args: str, environment: dict | None = None):
        """Starts the client and waits for its window; returns (process, window id)."""
        process = self.client.start(*args, environment=environment)
        window = self.desktop.find_window(process=process)
        return process, window

    def wait_for_login(self, after: int = 0, other_than=(), timeout: float = 20.0) -> dict:
        """Waits for a login page document to report from the main frame; returns its report."""
        return self.standin.wait_for_report(report_of("load", "login", other_than=other_than), timeout=timeout, after=after)["report"]

    def client_area(self, window: int) -> Box:
        return self.desktop.geometry(window).box

    def accent_in(self, window: int, shot: Path):
        return Desktop.colour_area(shot, ACCENT, region=self.client_area(window))

    def page_point(self, window: int, report: dict, target: str) -> tuple[int, int]:
        """Screen coordinates of the centre of a fixture element, from the page's own layout report.

        The web view fills the window's width below the menu bar, so its top is the window's height
        minus the page's inner height.
        """
        layout = report["layout"]
        rect = layout["targets"][target]
        area = self.client_area(window)
        scale = layout["devicePixelRatio"] or 1
        view_top = area.height - round(layout["innerHeight"] * scale)
        return (
            area.x + round((rect["x"] + rect["width"] / 2) * scale),
            area.y + view_top + round((rect["y"] + rect["height"] / 2) * scale),
        )

    def click_page(self, window: int, report: dict, target: str) -> None:
        self.desktop.focus(window)
        self.desktop.click(*self.page_point(window, report, target))

    def walk_menu(self, window: int, *steps: tuple[str, ...]) -> None:
        """Opens the menu bar with F10 (the first menu, "Ostrevan", with nothing selected) and types each step's keys.

        The keys before a step open a menu, which maps asynchronously, and xdotool cannot wait for an unnamed popup:
        each step is given a moment for that menu to map before its keys go to it.
        """
        self.desktop.key(window, "F10")
        for keys in steps:
            time.sleep(0.3)
            self.desktop.key(window, *keys)

    def quit_from_menu(self, window: int, process) -> int:
        # Up from the first menu selects its last item, Quit.
        self.walk_menu(window, ("Up", "Return"))
        return process.wait(15)

    def press_target_key(self, window: int, report: dict, target: str) -> None:
        """A key on the page runs the element's handler as a user gesture; a click on a blank spot first gives
        the web view, not the menu bar, the keyboard. The spot moves each time: `xdotool mousemove --sync`
        waits forever for a pointer that is already where it is sent."""
        self.blank_clicks = getattr(self, "blank_clicks", 0) + 1
        self.desktop.focus(window)
        area = self.client_area(window)
        self.desktop.click(area.x + area.width - 20 - 7 * (self.blank_clicks % 8), area.y + area.height - 20)
        self.desktop.key(window, report["layout"]["targets"][target]["key"])

    def assert_callback_reached(self, login: dict, reports_before: int, callback: str) -> None:
        record = self.standin.wait_for_report(
            lambda r: r["report"].get("kind") == "pending-auth" and r["report"].get("documentId") == login["documentId"],
            timeout=10,
            after=reports_before,
            what="the login page's __ostrevanPendingAuth to change",
        )
        self.assertEqual(record["report"]["pendingAuth"], {"type": "string", "value": callback})

    def assert_never_requested(self, host: str, path: str | None = None) -> None:
        hits = [r for r in self.standin.requests() if r["host"] == host and (path is None or r["path"] == path)]
        self.assertEqual(hits, [], f"the stand-in was asked for {host}{path or ''}")


class StartTest(ClientScenario):
    def initial_proxy_mode(self) -> str:
        return "hold"  # the login page waits until the splash has been seen

    def test_window_splash_and_login_page_globals(self) -> None:
        started = time.monotonic()
        process, window = self.start_client()

        # The page gets the configured inner size; the menu bar comes on top of it.
        geometry = self.desktop.wait_for_geometry(
            window, lambda g: g.width == INNER_SIZE[0] and g.height > INNER_SIZE[1], what="a 1440x900 page with the menu bar above it"
        )
        self.assertEqual(geometry.map_state, "IsViewable")
        left, right, top, bottom = self.desktop.frame_extents(window)
        screen_width, screen_height = self.desktop.screen_size()
        frame_centre = (geometry.x - left + (geometry.width + left + right) / 2, geometry.y - top + (geometry.height + top + bottom) / 2)
        self.assertAlmostEqual(frame_centre[0], screen_width / 2, delta=30, msg="centred horizontally")
        self.assertAlmostEqual(frame_centre[1], screen_height / 2, delta=30, msg="centred vertically")

        # The splash asks for the login page 820 ms after it started; the proxy holds that request. (Whether
        # the splash is painted is checked in the offline scenario: while a navigation is pending WebKit may
        # keep showing the frame it had when the navigation began, which on a slow first paint is blank.)
        connect = self.standin.wait_for_connect(connect_to(WWW_HOST), timeout=20)
        self.assertEqual(connect["target"], f"{WWW_HOST}:443")
        self.assertGreater(time.monotonic() - started, SPLASH_NAVIGATES_AFTER_SECONDS)
        self.assertEqual(self.standin.requests(), [], "nothing reached the site while the proxy held it")

        self.standin.set_proxy_mode("normal")
        self.standin.wait_for_request(request_for(WWW_HOST, "/login.html"), timeout=15)
        report = self.wait_for_login()
        globals_ = report["globals"]
        self.assertEqual(report["href"], LOGIN_URL)
        self.assertEqual((report["layout"]["innerWidth"], report["layout"]["innerHeight"]), INNER_SIZE)
        expected = {
            "__OSTREVAN_DESKTOP__": {"type": "boolean", "value": True},
            "__OSTREVAN_DESKTOP_VERSION__": {"type": "string", "value": VERSION},
            "__OSTREVAN_BUNDLE_ID__": {"type": "string", "value": BUNDLE_ID},
            "__OSTREVAN_LOGIN_URL__": {"type": "string", "value": LOGIN_URL},
            # Nobody else holds the keys on this private display, so both were registered.
            "__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__": {"type": "object", "value": {"search": True, "voice": True}},
            "__ostrevanPendingAuth": {"type": "object", "value": None},
            "__ostrevanAuthCallback": {"type": "function"},
        }
        for name, value in expected.items():
            with self.subTest(global_=name):
                self.assertEqual(globals_.get(name), value)
        # Page commands are for the client's own pages: the hosted page has neither the channel nor
        # its helper.
        self.assertNotIn("__OSTREVAN_INVOKE__", globals_)
        self.assertEqual(report["pageChannel"], "undefined")

        frame = self.standin.wait_for_report(report_of("load", "frame", in_frame=True), timeout=10)["report"]
        self.assertNotIn("__OSTREVAN_DESKTOP__", frame["globals"], "the start-up scripts run in the top frame only")
        self.assertNotIn("__OSTREVAN_INVOKE__", frame["globals"])
        self.assertEqual(frame["pageChannel"], "undefined")
        self.assertTrue(process.running())
        self.assertNotIn("shortcut unavailable", process.log_text())


def shortcut_report(record: dict) -> bool:
    return record["report"].get("kind") == "shortcut"


class ShortcutTest(ClientScenario):
    def initial_proxy_mode(self) -> str:
        return "hold"  # the splash stays up until the test lets the login page through

    def wait_for_map_state(self, window: int, viewable: bool, what: str) -> None:
        wait_until(lambda: (self.desktop.geometry(window).map_state == "IsViewable") == viewable or None, 10, what)

    def next_request(self, after: int) -> tuple[dict, int]:
        record = self.standin.wait_for_report(shortcut_report, timeout=10, after=after, what="a shortcut request")
        return record["report"]["request"]["value"], record["seq"]

    def test_each_press_raises_the_window_and_hands_a_trusted_page_one_request(self) -> None:
        process, window = self.start_client()
        self.standin.wait_for_connect(connect_to(WWW_HOST), timeout=20)

        # On the splash page a press brings the window back and sends nothing, so it uses up no id.
        self.desktop.minimize(window)
        self.wait_for_map_state(window, False, "the window to be minimised")
        self.desktop.press(f"super+{SLASH_KEY}")
        self.wait_for_map_state(window, True, "the shortcut to bring the window back from the splash page")

        self.standin.set_proxy_mode("normal")
        login = self.wait_for_login()
        mark = self.standin.report_mark()
        self.desktop.minimize(window)
        self.wait_for_map_state(window, False, "the window to be minimised")
        before = time.time() * 1000
        self.desktop.press(f"super+{SLASH_KEY}")
        first, seq = self.next_request(mark)
        self.assertEqual((first["id"], first["kind"]), (1, "search"))
        self.assertGreaterEqual(first["at"], before - 1000)
        self.assertLessEqual(first["at"], time.time() * 1000 + 1000)
        self.wait_for_map_state(window, True, "the window back")
        wait_until(lambda: self.desktop.active_window() == window or None, 10, "the window to be focused")

        # A held key repeats, but only its first press makes a request.
        self.desktop.hold("super", SLASH_KEY, seconds=1.2)
        second, seq = self.next_request(seq)
        self.desktop.press(f"super+shift+{SLASH_KEY}")
        third, seq = self.next_request(seq)
        requests = [r["report"]["request"]["value"] for r in self.standin.reports(after=mark) if shortcut_report(r)]
        self.assertEqual([(r["id"], r["kind"]) for r in requests], [(1, "search"), (2, "search"), (3, "voice")])
        self.assertTrue(all(r["report"]["documentId"] == login["documentId"] for r in self.standin.reports(after=mark) if shortcut_report(r)))
        self.assertNotIn("shortcut unavailable", process.log_text())


class HeldShortcutTest(ClientScenario):
    def hold_keys_elsewhere(self) -> None:
        holder = subprocess.Popen([sys.executable, str(STANDIN_DIR / "hold_hotkey.py"), SLASH_KEY],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)  # fmt: skip
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "held", "the other client took the key")

    def test_keys_another_client_holds_are_reported_and_the_client_starts(self) -> None:
        self.hold_keys_elsewhere()
        process, _ = self.start_client()
        login = self.wait_for_login()
        self.assertEqual(
            login["globals"]["__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__"], {"type": "object", "value": {"search": False, "voice": False}}
        )
        lines = [line for line in process.log_text().splitlines() if "shortcut unavailable" in line]
        self.assertEqual(lines, ["Ostrevan global quick-search shortcut unavailable", "Ostrevan global voice shortcut unavailable"])
        self.assertTrue(process.running())


class OfflineTest(ClientScenario):
    """The login page cannot be reached: the tunnel closes unanswered, as a dead network would, or the
    proxy refuses it (a 502 to the CONNECT, as a corporate proxy answers for a site it cannot reach).
    Either way the splash stays up and its offline panel comes with its timer."""

    def initial_proxy_mode(self) -> str:
        return "refuse" if "refused" in self._testMethodName else "drop"

    def test_no_connection_panel_then_try_again_when_the_tunnel_drops(self) -> None:
        self.check_offline_panel_then_try_again()

    def test_no_connection_panel_then_try_again_when_the_proxy_refused(self) -> None:
        self.check_offline_panel_then_try_again()

    def check_offline_panel_then_try_again(self) -> None:
        started = time.monotonic()
        _, window = self.start_client()
        self.standin.wait_for_connect(connect_to(WWW_HOST), timeout=20)
        first_attempt = time.monotonic()

        seen = []

        def offline_panel(shot):
            area = self.accent_in(window, shot)
            button = try_again_button(area)
            seen.append("offline" if button else "splash" if splash_mark(area) else "other")
            return button

        # Screenshots are slow on a loaded machine, so the bound on lateness is loose: it tells a panel
        # that comes with its timer from one that never comes; the early bound is exact.
        button = self.desktop.wait_for_screen(offline_panel, OFFLINE_AFTER_SECONDS + 25, "the offline panel's Try Again button", "offline")
        shown_after = time.monotonic() - started
        self.assertGreaterEqual(shown_after, OFFLINE_AFTER_SECONDS, "the offline panel came before its 8000 ms")
        self.assertLess(time.monotonic() - first_attempt, OFFLINE_AFTER_SECONDS + 20, "the offline panel came late")
        self.assertIn("splash", seen, "the splash, its accent mark on screen, came before the panel")
        self.assertNotIn("other", seen[seen.index("splash"):], "once painted, the splash stayed until the panel")
        self.assertEqual(self.standin.requests(), [], "a tunnel that failed reaches no site")

        # "Try Again": the splash returns and asks for the login page once more. The proxy now holds that
        # request so the splash can be seen before the login page replaces it.
        self.standin.set_proxy_mode("hold")
        connects_before = self.standin.connect_mark()
        self.desktop.focus(window)
        self.desktop.click(*button.centre)
        self.desktop.wait_for_screen(lambda shot: splash_mark(self.accent_in(window, shot)), 10, "the splash after Try Again", "retry")
        self.standin.wait_for_connect(connect_to(WWW_HOST), timeout=10, after=connects_before)
        self.standin.set_proxy_mode("normal")
        self.standin.wait_for_request(request_for(WWW_HOST, "/login.html"), timeout=15)
        self.assertEqual(self.wait_for_login()["href"], LOGIN_URL)


class NavigationTest(ClientScenario):
    def test_marketing_pages_return_to_login_and_sign_in_pages_open_outside(self) -> None:
        _, window = self.start_client()
        login = self.wait_for_login()

        # Marketing pages: the navigation is cancelled before any request and the login page loads instead.
        for target, how in (("link-pricing", "click"), ("assign-pricing", "key"), ("link-apex-home", "click")):
            with self.subTest(target=target):
                requests_before, reports_before = self.standin.request_mark(), self.standin.report_mark()
                self.activate(window, login, target, how)
                self.standin.wait_for_request(request_for(WWW_HOST, "/login.html"), timeout=15, after=requests_before)
                login = self.wait_for_login(after=reports_before, other_than=[login["documentId"]])
                self.assertEqual(login["href"], LOGIN_URL)
        self.assert_never_requested(WWW_HOST, "/pricing")
        self.assert_never_requested(APEX_HOST)

        # Sign-in pages go to the system opener and stay out of the web view.
        cases = [
            ("link-desktop-auth", "click", f"https://{WWW_HOST}/app?desktop_auth=1"),
            ("assign-desktop-auth", "key", f"https://{WWW_HOST}/app?desktop_auth=1&from=assign"),
            ("link-identity-provider", "click", f"https://{IDENTITY_PROVIDER_HOST}/signin?client=ostrevan-desktop"),
            ("assign-identity-provider", "key", f"https://{IDENTITY_PROVIDER_HOST}/signin?client=ostrevan-desktop&from=assign"),
            # The stand-in answers /auth-start with a 302 to the backend's authorisation address.
            ("link-authorize-redirect", "click", AUTHORIZE_URL),
            ("form-desktop-auth", "click", f"https://{WWW_HOST}/app?desktop_auth=1&via=form"),
        ]
        opened_at = None
        for target, how, url in cases:
            with self.subTest(target=target):
                # The client starts at most one opener a second and drops the rest: no event says the second is over.
                if opened_at is not None:
                    time.sleep(max(0.0, opened_at + 1.2 - time.monotonic()))
                self.activate(window, login, target, how)
                self.client.wait_for_opener(lambda call, url=url: call == url, timeout=10, what=f"the opener asked for {url}")
                opened_at = time.monotonic()
        self.assertEqual(self.client.opener_calls(), [url for _, _, url in cases], "each sign-in page opened once")
        self.assert_never_requested(WWW_HOST, "/app")
        self.assert_never_requested(IDENTITY_PROVIDER_HOST)
        # No CONNECT check: WebKit may open a speculative connection on a link press; only a request counts.
        # The login page is still the one shown: no new document came after the last marketing round.
        self.assertEqual([r for r in self.standin.reports() if r["report"].get("kind") == "load" and not r["report"]["inFrame"]][-1]["report"]["documentId"], login["documentId"])

    def test_a_frame_that_keeps_asking_for_sign_in_gets_one_question_and_none_of_the_clicks(self) -> None:
        _, window = self.start_client()
        login = self.wait_for_login()
        self.click_page(window, login, "link-looping-frame")
        self.client.wait_for_opener(lambda call: "desktop_auth=1&n=" in call, timeout=15, what="the frame's first sign-in")

        def tries() -> int:
            return len([r for r in self.standin.requests() if r["host"] == DEV_HOST and r["path"] == "/tried"])

        def wait_for_tries(more: int) -> None:
            target = tries() + more
            wait_until(lambda: tries() >= target, 15, f"{more} more tries of the frame", interval=0.1)

        # The refusals after the free first start are not silent: one question, however often the frame asks.
        question = self.client.wait_for_dialog(lambda d: d["dialog"] == "question", what="the sign-in question")
        self.assertEqual(question["text"], f"Open the sign-in page of {WWW_HOST} in your browser?")
        self.assertEqual(question["buttons"], ["Cancel", "Open"])
        self.assertTrue(question["parented"])
        wait_for_tries(8)
        area = self.client_area(window)
        for clicks in (1, 2):
            with self.subTest(clicks=clicks):
                # A blank spot of the page, away from the frame: the frame's timer cannot use the user's press.
                # Each click goes elsewhere, since xdotool's --sync move never ends when the pointer is already there.
                self.desktop.click(area.x + area.width - 20 * clicks, area.y + area.height - 20)
                wait_for_tries(8)
        self.assertEqual(len(self.client.opener_calls()), 1, "the clicks were not the frame's")
        self.assertEqual([d for d in self.client.dialogs() if d["dialog"] == "question"], [question])
        self.assert_never_requested(WWW_HOST, "/app")

    def activate(self, window: int, report: dict, target: str, how: str) -> None:
        if how == "click":
            self.click_page(window, report, target)
        else:
            self.press_target_key(window, report, target)


class SignInTest(ClientScenario):
    def test_second_launch_delivers_the_callback_and_exits(self) -> None:
        process, window = self.start_client()
        login = self.wait_for_login()
        reports_before = self.standin.report_mark()
        callback = "ostrevan://auth/callback?code=e2e-code-1&state=s%201"

        self.assertEqual(self.client.launch_again("--from-browser", callback, timeout=15), 0)
        self.assert_callback_reached(login, reports_before, callback)
        self.assertTrue(process.running(), "the first copy keeps running")
        self.assertEqual(self.desktop.visible_windows(), [window], "the second copy opened no window")

    def test_a_second_launch_without_a_display_and_with_too_many_arguments_still_hands_over(self) -> None:
        process, window = self.start_client()
        login = self.wait_for_login()
        reports_before = self.standin.report_mark()
        callback = "ostrevan://auth/callback?code=e2e-code-2&state=s2"
        filler = ["x" * 1000] * 80  # more than the 64 KiB a hand-over carries, before the callback

        second = self.client.start(*filler, callback, without_display=True)
        self.assertEqual(second.wait(15), 0)
        self.assert_callback_reached(login, reports_before, callback)
        told = [line for line in second.log_text().splitlines() if "left out of the hand-over" in line]
        self.assertEqual(len(told), 1, second.log_text()[-2000:])
        self.assertTrue(process.running(), "the first copy keeps running")
        self.assertEqual(self.desktop.visible_windows(), [window], "the second copy opened no window")


    def test_a_page_not_of_the_apps_own_origin_gets_neither_the_callback_nor_a_shortcut_request(self) -> None:
        process, window = self.start_client()
        login = self.wait_for_login()
        # An off-site page, and user content served on the app's own host in a sandbox of its own: its
        # address is the app's, its origin opaque. Both take the page functions and claim the app's origin.
        hostile_pages = (
            ("link-offsite", "offsite", f"https://{OFFSITE_HOST}/"),
            ("link-user-content", "user-content", f"https://{WWW_HOST}/user-content.html"),
        )
        stolen = "ostrevan://auth/callback?code=e2e-stolen"
        hostile_documents = []
        for link, page, href in hostile_pages:
            reports_before = self.standin.report_mark()
            self.press_target_key(window, login, link)
            hostile = self.standin.wait_for_report(report_of("load", page), timeout=15, after=reports_before)["report"]
            self.assertEqual(hostile["href"], href)
            hostile_documents.append(hostile["documentId"])

            # Each road raises the window and then makes its call, in that order on the main thread: once the
            # window is back, the call has been made or dropped.
            for road in ("second launch", "shortcut"):
                with self.subTest(page=page, road=road):
                    self.desktop.minimize(window)
                    wait_until(lambda: self.desktop.geometry(window).map_state != "IsViewable" or None, 10, "the window minimised")
                    if road == "second launch":
                        self.assertEqual(self.client.launch_again(stolen, timeout=15), 0)
                    else:
                        self.desktop.press(f"super+{SLASH_KEY}")
                    wait_until(lambda: self.desktop.geometry(window).map_state == "IsViewable" or None, 10, f"the {road} to raise the window")

            # Back on the app's own page.
            reports_before = self.standin.report_mark()
            self.press_target_key(window, hostile, "link-login")
            login = self.wait_for_login(after=reports_before)

        # On the app's own page, both arrive.
        reports_before = self.standin.report_mark()
        genuine = "ostrevan://auth/callback?code=e2e-genuine"
        self.assertEqual(self.client.launch_again(genuine, timeout=15), 0)
        record = self.standin.wait_for_report(
            lambda r: r["report"].get("kind") == "pending-auth" and r["report"].get("documentId") == login["documentId"],
            timeout=10, after=reports_before, what="the login page's __ostrevanPendingAuth to change",
        )  # fmt: skip
        self.assertEqual(record["report"]["pendingAuth"], {"type": "string", "value": genuine})
        self.desktop.press(f"super+{SLASH_KEY}")
        shortcut = self.standin.wait_for_report(shortcut_report, timeout=10, after=reports_before, what="a shortcut request")
        self.assertEqual(shortcut["report"]["documentId"], login["documentId"])
        # An id goes with each press on an https page of the app's hosts, whatever its document's origin:
        # the sandboxed page's press took one, which its document then refused; the off-site press took none.
        self.assertEqual(shortcut["report"]["request"]["value"]["id"], 2)

        for document in hostile_documents:
            hostile_reports = [r["report"] for r in self.standin.reports() if r["report"].get("documentId") == document]
            self.assertEqual([r["kind"] for r in hostile_reports], ["load"], "the hostile page was handed nothing")
        frames = [r["report"] for r in self.standin.reports() if r["report"].get("inFrame")]
        self.assertTrue(frames, "the frames reported")
        self.assertEqual({r["kind"] for r in frames}, {"load"}, "no frame was handed anything")
        self.assertNotIn(stolen, [r["report"]["pendingAuth"].get("value") for r in self.standin.reports()])
        self.assertTrue(process.running())


class SecondCopyTest(ClientScenario):
    def test_a_second_launch_hands_over_to_a_stopped_copy_and_exits(self) -> None:
        process, window = self.start_client()
        login = self.wait_for_login()
        reports_before = self.standin.report_mark()
        callback = "ostrevan://auth/callback?code=e2e-stopped"

        # Only the first copy's own process stops; its web process runs on, as under a debugger.
        os.kill(process.pid, signal.SIGSTOP)
        try:
            self.assertEqual(self.client.launch_again(callback, timeout=15), 0)
        finally:
            os.kill(process.pid, signal.SIGCONT)
        self.assert_callback_reached(login, reports_before, callback)
        self.assertTrue(process.running(), "the first copy keeps running")
        self.assertEqual(self.desktop.visible_windows(), [window], "the second copy opened no window")

    def test_a_trimmed_launch_keeps_the_callback_the_running_copy_delivers(self) -> None:
        process, window = self.start_client()
        login = self.wait_for_login()
        reports_before = self.standin.report_mark()
        callback = "ostrevan://auth/callback?code=e2e-trimmed"
        # Arguments that look like callbacks but that the running copy would not deliver, then more
        # than the 64 KiB a hand-over carries in pieces shorter than the callback, so that no room
        # is left for it unless it is kept first.
        lookalikes = ["OSTREVAN://auth/callback?code=capital", "ostrevan:open"]
        filler = ["x" * 30] * 2500

        second = self.client.start(*lookalikes, *filler, callback)
        self.assertEqual(second.wait(15), 0)
        self.assert_callback_reached(login, reports_before, callback)
        self.assertTrue(process.running(), "the first copy keeps running")
        self.assertEqual(self.desktop.visible_windows(), [window], "the second copy opened no window")

    def test_a_second_launch_finds_the_running_copy_whatever_its_runtime_folder(self) -> None:
        process, window = self.start_client()
        login = self.wait_for_login()
        other_runtime = Path(tempfile.mkdtemp(prefix="ov-rt2-"))
        self.addCleanup(shutil.rmtree, other_runtime, True)
        for what, runtime in (("none", None), ("another", str(other_runtime))):
            with self.subTest(runtime_folder=what):
                reports_before = self.standin.report_mark()
                callback = f"ostrevan://auth/callback?code=e2e-runtime-{what}"
                status = self.client.launch_again(callback, timeout=15, environment={"XDG_RUNTIME_DIR": runtime})
                self.assertEqual(status, 0)
                self.assert_callback_reached(login, reports_before, callback)
                self.assertEqual(self.desktop.visible_windows(), [window], "the second copy opened no window")
        self.assertTrue(process.running(), "the first copy keeps running")


class WindowStateTest(ClientScenario):
    def test_place_and_size_survive_quit_and_restart(self) -> None:
        process, window = self.start_client()
        self.wait_for_login()
        initial = self.desktop.geometry(window)

        self.desktop.resize(window, 1200, 800)
        self.desktop.move(window, 60, 50)
        moved = self.desktop.wait_for_geometry(
            window,
            lambda g: (g.width, g.height) == (1200, 800) and (g.x, g.y) != (initial.x, initial.y),
            what="the window resized to 1200x800 and moved",
        )
        self.assertEqual(self.quit_from_menu(window, process), 0, "Quit ends the client with status 0")
        wait_until(lambda: not self.desktop.visible_windows(), 5, "the window to close")

        self.standin.set_proxy_mode("hold")  # keep the splash (and its title) while the window is looked at
        _, window = self.start_client()
        restored = self.desktop.wait_for_geometry(window, lambda g: g.box == moved.box, what=f"the window back at {moved.box}")
        self.assertEqual(restored.map_state, "IsViewable")
        self.standin.set_proxy_mode("normal")
        self.wait_for_login()


class MenuTest(ClientScenario):
    def test_quit_works_while_a_printing_frame_keeps_its_one_dialog_up(self) -> None:
        process, window = self.start_client()
        login = self.wait_for_login()
        self.click_page(window, login, "link-printing-frame")
        self.desktop.find_window("^Print$", timeout=15)

        def printed() -> int:
            return len([r for r in self.standin.requests() if r["host"] == DEV_HOST and r["path"] == "/printed"])

        # print() returns while the dialog is up, and the frame's further calls bring no second one.
        target = printed() + 4
        wait_until(lambda: printed() >= target, 15, "the frame's print() calls to return", interval=0.1)
        self.assertEqual(len(self.desktop.visible_windows("^Print$")), 1, "one print dialog at a time")
        self.assertEqual(self.quit_from_menu(window, process), 0, "Quit ends the client with status 0")
        wait_until(lambda: not self.desktop.visible_windows("^Print$"), 5, "the print dialog to close")

    def test_reload_and_preferences_keys(self) -> None:
        _, window = self.start_client()
        login = self.wait_for_login()

        requests_before, reports_before = self.standin.request_mark(), self.standin.report_mark()
        self.desktop.key(window, "ctrl+r")
        self.standin.wait_for_request(request_for(WWW_HOST, "/login.html"), timeout=10, after=requests_before)
        reloaded = self.wait_for_login(after=reports_before, other_than=[login["documentId"]])
        self.assertEqual(reloaded["href"], LOGIN_URL)

        requests_before = self.standin.request_mark()
        self.desktop.key(window, "ctrl+comma")
        self.standin.wait_for_request(request_for(WWW_HOST, "/settings"), timeout=10, after=requests_before)
        settings = self.standin.wait_for_report(report_of("load", "settings"), timeout=10)["report"]
        self.assertEqual(settings["href"], SETTINGS_URL)
        self.assertEqual(settings["globals"]["__OSTREVAN_DESKTOP__"], {"type": "boolean", "value": True})


class HelpTest(ClientScenario):
    def test_help_from_the_menu_shows_the_hosted_help_page(self) -> None:
        _, window = self.start_client()
        self.wait_for_login()
        requests_before = self.standin.request_mark()
        # Left from the first menu opens the last one, Help, and Down selects its one item.
        self.walk_menu(window, ("Left",), ("Down", "Return"))
        self.standin.wait_for_request(request_for(WWW_HOST, "/help"), timeout=10, after=requests_before)
        help_page = self.standin.wait_for_report(report_of("load", "help"), timeout=10)["report"]
        self.assertEqual(help_page["href"], HELP_URL)


SIGNED_TITLE = "Ostrevan signed document"
SAVE_PANEL_TITLE = "Save signed document"
LEASE_NAME = "Lease \u2014 Signed (2).pdf"
LEASE_SUGGESTED = "Lease \u2014 Signed.pdf"


class SignedDownloadTest(ClientScenario):
    """Signed PDFs of the hosted site go through the save panel; everything else to the download folder."""

    clicks = 0

    def open_signed_page(self, environment: dict | None = None):
        """Starts the client and follows the login page's link to the signed documents page."""
        process, window = self.start_client(environment=environment)
        login = self.wait_for_login()
        reports_before = self.standin.report_mark()
        self.desktop.key(window, login["layout"]["targets"]["link-signed"]["key"])
        page = self.standin.wait_for_report(report_of("load", "signed"), timeout=15, after=reports_before)["report"]
        return process, window, page

    def test_signed_pdf_saved_cancelled_refused_and_ordinary_downloads_beside_a_file(self) -> None:
        downloads = self.client.home / "Downloads"
        downloads.mkdir(parents=True, exist_ok=True)
        (downloads / "minutes.pdf").write_bytes(b"the user's own minutes")
        staging_root = self.client.home / ".cache" / BUNDLE_ID / "native-signed-downloads"
        chosen_dir = self.workdir / "chosen"
        chosen_dir.mkdir()

        _, window, page = self.open_signed_page()

        # Saved: the panel proposes the name without its copy marker; typing a folder in front of it keeps
        # that name, so the file that appears there shows what was proposed.
        download = self.start_download(window, page, "download-signed")
        self.assertTrue(download["url"].startswith(f"blob:https://{WWW_HOST}/"), download["url"])
        panel = self.client.wait_for_dialog(lambda d: d["dialog"] == "save-panel", what="the save panel")
        self.assertEqual(panel, {"dialog": "save-panel", "title": SAVE_PANEL_TITLE, "name": LEASE_SUGGESTED, "parented": True})
        panel_window = self.desktop.find_window(f"^{SAVE_PANEL_TITLE}$")
        self.desktop.key(panel_window, "Home")
        self.desktop.type_text(panel_window, f"{chosen_dir}/")
        self.desktop.key(panel_window, "Return")
        told = self.wait_for_message(after=1)
        self.assertEqual((told["kind"], told["text"]), ("info", "The signed file was saved."))
        self.assertEqual((chosen_dir / LEASE_SUGGESTED).read_bytes(), download["bytes"].encode())
        self.assertEqual(sorted(p.name for p in chosen_dir.iterdir()), [LEASE_SUGGESTED])
        self.assertEqual(list(staging_root.iterdir()), [], "the staging directory is gone")
        self.dismiss_message()

        # Escape in the panel saves nothing.
        self.start_download(window, page, "download-signed")
        shown = len(self.client.dialogs())
        self.client.wait_for_dialog(lambda d: d["dialog"] == "save-panel", after=shown - 1, what="the second save panel")
        panel_window = self.desktop.find_window(f"^{SAVE_PANEL_TITLE}$")
        self.desktop.key(panel_window, "Escape")
        told = self.wait_for_message(after=shown)
        self.assertEqual((told["kind"], told["text"]), ("info", "Save cancelled. No file was saved."))
        self.assertEqual(sorted(p.name for p in chosen_dir.iterdir()), [LEASE_SUGGESTED])
        wait_until(lambda: list(staging_root.iterdir()) == [], 5, "the staging directory to go")
        self.dismiss_message()

        # The same download from a frame of the development host is refused.
        shown = len(self.client.dialogs())
        reports_before = self.standin.report_mark()
        self.desktop.key(window, page["layout"]["targets"]["frame-dev"]["key"])
        framed = self.standin.wait_for_report(report_of("download", "signed", in_frame=True), timeout=15, after=reports_before)["report"]
        self.assertTrue(framed["url"].startswith(f"blob:https://{DEV_HOST}/"), framed["url"])
        told = self.wait_for_message(after=shown)
        self.assertEqual((told["kind"], told["text"]), ("error", "This signed file could not be downloaded. Try opening it again in Ostrevan."))
        self.assertEqual(list(staging_root.iterdir()), [])
        self.dismiss_message()

        # An ordinary download goes to the download folder beside the user's file of the same name.
        shown = len(self.client.dialogs())
        ordinary = self.start_download(window, page, "download-ordinary")
        saved = downloads / "minutes (1).pdf"
        wait_until(lambda: saved.is_file() and saved.read_bytes() == ordinary["bytes"].encode(), 15, f"{saved} with the page's bytes")
        self.assertEqual((downloads / "minutes.pdf").read_bytes(), b"the user's own minutes")
        self.assertEqual(self.client.dialogs()[shown:], [], "an ordinary download tells nothing")

    def test_quit_during_a_signed_save_leaves_the_whole_copy_or_nothing(self) -> None:
        staging_root = self.client.home / ".cache" / BUNDLE_ID / "native-signed-downloads"
        chosen_dir = self.workdir / "chosen"
        chosen_dir.mkdir()
        process, window, page = self.open_signed_page()

        download = self.start_download(window, page, "download-signed-large")
        self.client.wait_for_dialog(lambda d: d["dialog"] == "save-panel", what="the save panel")
        panel_window = self.desktop.find_window(f"^{SAVE_PANEL_TITLE}$")
        self.desktop.key(panel_window, "Home")
        self.desktop.type_text(panel_window, f"{chosen_dir}/")
        self.desktop.key(panel_window, "Return")
        # The system's quit request the moment the copy shows in the folder, under whatever name.
        wait_until(lambda: any(chosen_dir.iterdir()), 15, "the copy to begin", interval=0.005)
        process.proc.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(15), 0)

        saved = chosen_dir / LEASE_SUGGESTED
        self.assertEqual(sorted(p.name for p in chosen_dir.iterdir()), [LEASE_SUGGESTED] if saved.exists() else [],
                         "nothing but the chosen name is left in the folder")
        if saved.exists():
            self.assertEqual(saved.stat().st_size, download["length"], "the chosen name holds the whole copy")
            self.assertTrue(saved.read_bytes().startswith(b"%PDF-1.4\n"))
            # Told in a dialog, or, once the quit had closed the windows, on standard error.
            told = [d["text"] for d in self.client.dialogs() if d["dialog"] == "message"]
            self.assertTrue("The signed file was saved." in told or "The signed file was saved." in process.log_path.read_text(),
                            "a saved copy is never left untold")
        self.assertEqual(list(staging_root.iterdir()), [], "the staging directory is gone")

    def start_download(self, window: int, page: dict, target: str) -> dict:
        reports_before = self.standin.report_mark()
        self.desktop.focus(window)
        area = self.client_area(window)
        # A click on a blank spot gives the page, not the menu bar, the keys. The spot moves each time:
        # `xdotool mousemove --sync` waits forever for a pointer that is already where it is sent.
        # Counted over the class: the pointer stays where the scenario before left it.
        SignedDownloadTest.clicks += 1
        self.desktop.click(area.x + area.width - 20 - 7 * SignedDownloadTest.clicks, area.y + area.height - 20)
        self.desktop.key(window, page["layout"]["targets"][target]["key"])
        return self.standin.wait_for_report(report_of("download", "signed"), timeout=15, after=reports_before)["report"]

    def wait_for_message(self, after: int) -> dict:
        told = self.client.wait_for_dialog(lambda d: d["dialog"] == "message", after=after, what="a message dialog")
        self.assertEqual(told["title"], SIGNED_TITLE)
        self.assertTrue(told["parented"], "the message belongs to the main window")
        return told

    def dismiss_message(self) -> None:
        message = self.desktop.find_window(f"^{SIGNED_TITLE}$")
        self.desktop.key(message, "Return")
        wait_until(lambda: not self.desktop.visible_windows(f"^{SIGNED_TITLE}$"), 10, "the message dialog to close")


class SlowFlushQuitTest(ClientScenario):
    """A quit that stops waiting for a copy stuck in a slow flush: told on standard error, cleaned up at the next start."""

    open_signed_page = SignedDownloadTest.open_signed_page
    start_download = SignedDownloadTest.start_download

    def test_a_copy_cut_off_by_a_quit_during_a_slow_flush_is_told_and_gone_at_the_next_start(self) -> None:
        preload = os.environ.get("OSTREVAN_E2E_SLOW_FLUSH", "")
        if not os.path.isfile(preload):
            self.skipTest("OSTREVAN_E2E_SLOW_FLUSH does not name the slow-flush library")
        staging_root = self.client.home / ".cache" / BUNDLE_ID / "native-signed-downloads"
        chosen_dir = self.workdir / "chosen"
        chosen_dir.mkdir()
        flush_begun = self.workdir / "flush-begun"
        # Longer than the quit waits (four seconds, then one to give up), as a slow USB stick's flush.
        slow_flush = {"LD_PRELOAD": preload, "OSTREVAN_TEST_SLOW_FLUSH_SECONDS": "9", "OSTREVAN_TEST_SLOW_FLUSH_MARK": str(flush_begun)}
        process, window, page = self.open_signed_page(environment=slow_flush)

        self.start_download(window, page, "download-signed-large")
        self.client.wait_for_dialog(lambda d: d["dialog"] == "save-panel", what="the save panel")
        panel_window = self.desktop.find_window(f"^{SAVE_PANEL_TITLE}$")
        self.desktop.key(panel_window, "Home")
        self.desktop.type_text(panel_window, f"{chosen_dir}/")
        self.desktop.key(panel_window, "Return")
        wait_until(flush_begun.exists, 15, "the flush of the hidden copy to begin", interval=0.05)
        process.proc.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(15), 0)

        left = [p.name for p in chosen_dir.iterdir()]
        self.assertEqual(len(left), 1, left)
        self.assertTrue(left[0].startswith(".ostrevan-") and left[0].endswith(".part"), left)
        log = process.log_path.read_text(errors="replace")
        self.assertIn("The signed file could not be saved: Ostrevan quit before the copy was finished. Try Download again.", log)
        self.assertNotIn("The signed file was saved.", log)
        self.assertEqual([p.name for p in staging_root.iterdir() if not p.name.startswith("copy-")], [], "the staging directory is gone")

        # The next start removes the hidden copy and its record before the window opens.
        self.start_client()
        self.assertEqual(list(chosen_dir.iterdir()), [], "the hidden copy is gone")
        self.assertEqual(list(staging_root.iterdir()), [], "the record is gone")


if __name__ == "__main__":
    unittest.main()
