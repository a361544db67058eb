"""One keep-alive HTTP connection to the program on this machine, and the wait for its return."""

import http.client
import json
import time

HOST = "127.0.0.1"
# A request over loopback to a live program answers in well under this; a longer silence is
# a hang worth reporting, not a slow disk.
REQUEST_TIMEOUT = 20.0
# How often a sender looks whether the killed program answers again.
POLL_INTERVAL = 0.05


class ConnError(Exception):
    """The connection broke or nothing answered: the program was killed, or has not started yet.
    `hung` tells a live program that let a request wait past REQUEST_TIMEOUT from a dead one."""

    def __init__(self, text, hung=False):
        super().__init__(text)
        self.hung = hung


class Link:
    def __init__(self, port_of):
        self.port_of = port_of  # the port may change if a restart had to take another one
        self.conn = None

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def request(self, method, path, body=None, headers=None):
        """(status, parsed JSON or None, raw body); ConnError when no whole reply came."""
        try:
            if self.conn is None:
                self.conn = http.client.HTTPConnection(HOST, self.port_of(), timeout=REQUEST_TIMEOUT)
            self.conn.request(method, path, body=body, headers=headers or {})
            resp = self.conn.getresponse()
            raw = resp.read()
        except (OSError, http.client.HTTPException) as e:
            self.close()
            raise ConnError(f"{method} {path.split('?')[0]}: {type(e).__name__}: {e}", isinstance(e, TimeoutError)) from None
        if resp.will_close:
            self.close()
        try:
            value = json.loads(raw) if raw else None
        except ValueError:
            value = None
        return resp.status, value, raw

    def post_json(self, path, value, headers=None):
        return self.request("POST", path, json.dumps(value).encode(), dict(headers or {}, **{"Content-Type": "application/json"}))


def wait_until_answers(port_of, deadline, stopping):
    """Polls /api/info until the program answers or the deadline passes; True when it answered."""
    link = Link(port_of)
    while time.monotonic() < deadline and not stopping():
        try:
            status, _, _ = link.request("GET", "/api/info")
            link.close()
            if status == 200:
                return True
        except ConnError:
            pass
        time.sleep(POLL_INTERVAL)
    return False
