"""Crash-safety run: three senders upload while the receiving program is SIGKILLed at random
moments and started again on the same folders and port, until every upload has finished; then
every byte on disk is accounted for. Prints the figures; exit status 1 when a check failed."""

import argparse
import collections
import math
import os
import random
import signal
import sys
import threading
import time

from checks import check_at_rest, check_loaded, entry_key, final_audit
from http_link import ConnError, Link
from receiver_process import Receiver, StartFailed
from run_record import RunRecord
from sender import Sender
from settings_changer import SettingsChanger
from upload_plan import make_plan

SENDERS = 3
# Kills come 50 ms to 2 s apart, drawn evenly on a log scale: the short gaps hit uploads just
# resumed, the long ones let whole files and several settings saves happen in between.
KILL_GAP = (0.05, 2.0)
# After a kill the program stays down this long at most before it is started again, so senders
# also meet refused connections, not only broken ones.
DOWN_TIME = (0.0, 0.3)
# One kill in this many waits for a sender's finish request, one in that many for a settings
# change, and strikes within AIM_DELAY seconds of it: inside the move of the file, its console
# line and history entry, or inside the save of the settings. Left to chance these windows of
# a millisecond are almost never hit.
AIM_FINISH_ONE_IN = 4
AIM_SETTINGS_ONE_IN = 8
AIM_DELAY = (0.0, 0.004)
# Once the killing stops, the uploads left must finish within this; longer means something hangs.
FINISH_GRACE = 120.0


class Killer:
    """Kills the program at random moments, looks at its files while it lies dead, starts it
    again and looks at what it loaded."""

    def __init__(self, receiver, record, senders, changer, gate, rng):
        self.receiver = receiver
        self.record = record
        self.senders = senders
        self.changer = changer
        self.gate = gate
        self.rng = rng
        self.port = receiver.port
        self.kills = 0
        self.restarts = 0
        self.landed = collections.Counter()  # what was under way at each kill
        self.aims = collections.Counter()
        self.hits = collections.Counter()
        self.history_seen = {}  # every history entry seen in the file after any kill

    def port_of(self):
        return self.port

    def start(self):
        self.port = self.receiver.start()
        if self.port != self.receiver.port:
            self.record.failure(f"the program took port {self.port} instead of {self.receiver.port}")

    def busy(self):
        return any(s.is_alive() for s in self.senders)

    def aimed_at(self, target):
        if target == "finish":
            return any(s.phase == "finish" for s in self.senders)
        return target == "settings change" and self.changer.in_flight

    def wait_for_moment(self):
        """Waits a random gap, or less when aiming and the aimed request is seen under way.
        False when the senders finished meanwhile."""
        wake = time.monotonic() + math.exp(self.rng.uniform(math.log(KILL_GAP[0]), math.log(KILL_GAP[1])))
        roll = self.rng.random()
        target = None
        if roll < 1 / AIM_FINISH_ONE_IN:
            target = "finish"
        elif roll < 1 / AIM_FINISH_ONE_IN + 1 / AIM_SETTINGS_ONE_IN:
            target = "settings change"
        while time.monotonic() < wake and self.busy() and not self.aimed_at(target):
            time.sleep(0.0005 if target else 0.01)
        if not self.busy():
            return False
        if target:
            self.aims[target] += 1
            if self.aimed_at(target):
                self.hits[target] += 1
                time.sleep(self.rng.uniform(*AIM_DELAY))
        return True

    def ended_by_itself(self, status):
        if status is not None:
            self.record.failure(f"the program had ended by itself with status {status}; see {self.receiver.log_path}")

    def look_at_rest(self, confirmed):
        name, entries = check_at_rest(self.receiver, self.record, confirmed)
        for e in entries:
            self.history_seen[entry_key(e)] = e
        return name, entries

    def kill_and_restart(self):
        for s in self.senders:
            if s.phase != "finished":
                self.landed[s.phase] += 1
        if self.changer.in_flight:
            self.landed["settings change"] += 1
        confirmed = self.record.snapshot()
        self.ended_by_itself(self.receiver.kill())
        self.kills += 1
        at_rest = self.look_at_rest(confirmed)
        time.sleep(self.rng.uniform(*DOWN_TIME))
        with self.gate:  # no settings change between the restart and the look at what it loaded
            self.start()
            self.restarts += 1
            link = Link(self.port_of)
            try:
                check_loaded(link, self.record, at_rest)
            except ConnError as e:
                self.record.failure(f"the restarted program did not answer: {e}")
            link.close()

    def run(self, max_kills, kill_seconds, deadline):
        t0 = time.monotonic()
        while self.busy() and time.monotonic() < deadline:
            if self.kills >= max_kills or time.monotonic() - t0 >= kill_seconds:
                time.sleep(0.1)
            elif self.wait_for_moment():
                self.kill_and_restart()

    def final_look(self):
        """With nothing else running: the name the program shows is the one in its file, and
        both files hold what was confirmed. Stops the program. Gives the history entries."""
        link = Link(self.port_of)
        try:
            status, shown, raw = link.request("GET", "/api/settings")
        except ConnError as e:
            status, shown, raw = 0, None, str(e).encode()
        link.close()
        confirmed = self.record.snapshot()
        self.ended_by_itself(self.receiver.kill())
        name, entries = self.look_at_rest(confirmed)
        if status != 200 or not isinstance(shown, dict) or (name is not None and shown.get("name") != name):
            self.record.failure(f"at the end the program shows {raw[:200]!r}, its settings file the name {name!r}")
        return entries


def print_figures(record, plan, killer, stop_reason, wall, seed, extra, files, parts, history_entries):
    c = record.counts
    mib = sum(u.size for u in plan) / (1 << 20)
    print()
    print(f"crash run finished ({stop_reason}) in {wall:.1f} s wall time, seed {seed}")
    print(f"  uploads: {len(plan)} planned, {sum(u.done for u in plan)} finished, {mib:.1f} MiB in files, "
          f"{c['chunk bytes sent'] / (1 << 20):.1f} MiB in chunk requests begun (resends and cut chunks included)")
    print(f"  kills: {killer.kills}, restarts: {killer.restarts}; what was under way at the kills: "
          + ", ".join(f"{k} {v}" for k, v in sorted(killer.landed.items())))
    print("  aimed kills: " + ", ".join(f"at a {k} {killer.aims[k]} (the request was seen under way {killer.hits[k]})"
                                       for k in sorted(killer.aims)))
    prefix = "connection errors during "
    print("  connection errors seen by senders: "
          + ", ".join(f"{k[len(prefix):]} {v}" for k, v in sorted(c.items()) if k.startswith(prefix)))
    print(f"  resumes (starts that reported received > 0): {c['resumes']}")
    print(f"  resyncs: {c['resyncs']} (chunks sent from a stale offset after a reconnect: {c['chunks sent from a stale offset']}, "
          f"of which cut by the next kill before the reply was read: "
          f"{c['chunks from a stale offset cut by a kill before the reply was read']})")
    print(f"  finish requests that got no reply: {sum(u.lost_finishes for u in plan)}; jobs retried after one that their "
          f"start answered done from the receipt: {c['retried jobs answered done by their start']}, that started over "
          f"after the file had moved: {c['finishes that moved the file before their reply was lost']}")
    print(f"  resumes whose start gave no digest of what had arrived: "
          f"{c['resumes whose start gave no digest of what arrived']} of {c['resumes']}")
    print(f"  duplicate copies: {extra} (found through the history: {c['extra copies found through the history']}, "
          f"by content alone: {c['extra copies found by content alone']})")
    print(f"  received files that never appeared in the history (a kill between the move and the entry): "
          f"{c['received files that never appeared in the history']}")
    print(f"  settings changes: {c['settings changes saved']} confirmed, {c['settings changes cut by a kill']} without a reply")
    print(f"  history entries at the end: {len(history_entries)}; kills that left a .tmp beside settings or history: "
          f"{c['kills that left a .tmp file beside the settings or history']} (still there at the end: "
          f"{', '.join(os.path.basename(p) for p in sorted(record.tmp_seen)) or 'none'})")
    print(f"  receive folder at the end: {files} files, {parts} partial files")
    print(f"  failures found: {len(record.failures)}")
    for f in record.failures:
        print("    " + f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--uploads", type=int, default=100)
    ap.add_argument("--seconds", type=float, default=120.0, help="longest time during which kills happen")
    ap.add_argument("--kills", type=int, default=0, help="most kills (default: half the uploads)")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--port", type=int, default=47821)
    ap.add_argument("--rate", type=float, default=2.0, help="MiB/s per sender, as from a device on a LAN; 0: unpaced")
    a = ap.parse_args()
    seed = a.seed or random.SystemRandom().getrandbits(32)
    max_kills = a.kills or max(1, a.uploads // 2)
    rng = random.Random(seed)
    print(f"crash run: {a.uploads} uploads, {SENDERS} senders, at most {max_kills} kills in {a.seconds:g} s, seed {seed}",
          flush=True)

    plan = make_plan(a.uploads, SENDERS, rng)
    record = RunRecord()
    receiver = Receiver(a.binary, a.work, a.port, a.port + 1)
    stop = threading.Event()
    gate = threading.Lock()
    killer = Killer(receiver, record, [], None, gate, random.Random(rng.getrandbits(64)))
    try:
        killer.start()
        t0 = time.monotonic()
        deadline = t0 + a.seconds + FINISH_GRACE
        killer.senders = [
            Sender(i, [u for u in plan if u.sender == i], record, killer.port_of, f"{seed:x}",
                   random.Random(rng.getrandbits(64)), deadline, stop.is_set, a.rate * (1 << 20))
            for i in range(SENDERS)
        ]
        killer.changer = SettingsChanger(record, killer.port_of, receiver.recv, random.Random(rng.getrandbits(64)),
                                         stop.is_set, gate)
        threads = killer.senders + [killer.changer]
        for t in threads:
            t.start()
        killer.run(max_kills, a.seconds, deadline)
        stop_reason = "deadline passed" if killer.busy() else "all uploads finished"
        stop.set()
        for t in threads:
            t.join(timeout=30)
        history_entries = killer.final_look()
        extra, files, parts = final_audit(receiver, plan, [s.sender_name for s in killer.senders],
                                          killer.history_seen, record)
    finally:
        stop.set()
        receiver.kill()
    print_figures(record, plan, killer, stop_reason, time.monotonic() - t0, seed, extra, files, parts, history_entries)
    return 1 if record.failures else 0


if __name__ == "__main__":
    # A TERM from the wrapper's clean-up unwinds like Ctrl+C, so the program is stopped by its PID.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        sys.exit(main())
    except StartFailed as e:
        print(f"FAILURE: {e}", file=sys.stderr)
        sys.exit(1)
