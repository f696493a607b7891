"""An append-only record list that readers can wait on, so tests wait for an event instead of sleeping."""

import json
import signal
import sys
import threading
import time

# A reader never holds a connection open longer than this; the harness asks again with what is left of its own timeout.
MAX_WAIT_SECONDS = 20.0


class Journal:
    def __init__(self) -> None:
        self._records: list[dict] = []
        self._changed = threading.Condition()

    def append(self, record: dict) -> dict:
        with self._changed:
            record = {"seq": len(self._records) + 1, "time": time.time(), **record}
            self._records.append(record)
            self._changed.notify_all()
            return record

    def since(self, after: int, wait: float = 0.0) -> list[dict]:
        """The records after sequence number `after`; waits up to `wait` seconds for one to arrive."""
        deadline = time.monotonic() + min(max(wait, 0.0), MAX_WAIT_SECONDS)
        with self._changed:
            while len(self._records) <= after:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._changed.wait(left)
            return list(self._records[max(after, 0) :])


def serve_announced(server, port_key: str) -> int:
    """Prints the port the server listens on as one JSON line, then serves until SIGTERM."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(json.dumps({port_key: server.server_address[1]}), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0
