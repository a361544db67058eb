"""Renames the receiving PC now and then through its local settings route, so the settings file
is rewritten while the program is killed at random moments."""

import threading
import time

from http_link import ConnError, Link


class SettingsChanger(threading.Thread):
    # Pause between two changes, in seconds: several changes fall between two kills.
    PAUSE = (0.2, 1.5)

    def __init__(self, record, port_of, recv_dir, rng, stopping, gate):
        super().__init__(name="settings", daemon=True)
        self.record = record
        self.port_of = port_of
        self.recv_dir = recv_dir
        self.rng = rng
        self.stopping = stopping
        # Held for each change, so the killer can look at the program when no change is under way.
        self.gate = gate
        self.in_flight = False  # a change is on its way: the killer may aim at it

    def next_name(self, n):
        # Every third name is Bengali: the file must keep non-ASCII names whole too.
        return f"ক্র্যাশ পিসি {n}" if n % 3 == 0 else f"Crash PC {n}"

    def run(self):
        link = Link(self.port_of)
        n = 0
        while not self.stopping():
            time.sleep(self.rng.uniform(*self.PAUSE))
            n += 1
            name = self.next_name(n)
            with self.gate:
                with self.record.lock:
                    self.record.names_sent.append(name)
                    index = len(self.record.names_sent) - 1
                self.in_flight = True
                try:
                    # autoAccept must be sent: a body without it switches auto-accept off.
                    status, r, raw = link.post_json("/api/settings", {"name": name, "autoAccept": True, "receiveDir": ""})
                except ConnError as e:
                    if e.hung:
                        self.record.failure(f"settings change to {name!r}: the receiver let it hang: {e}")
                    self.record.count("settings changes cut by a kill")
                    continue
                finally:
                    self.in_flight = False
            if status == 200 and isinstance(r, dict) and r.get("name") == name and r.get("receiveDir") == self.recv_dir:
                with self.record.lock:
                    self.record.last_acked_name = index
                self.record.count("settings changes saved")
            else:
                self.record.failure(f"settings change to {name!r} answered {status} {raw[:200]!r}")
        link.close()
