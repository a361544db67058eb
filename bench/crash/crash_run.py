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
from http_link import Link
from receiver_process import Receiver, StartFailed
from run_record import RunRecord
from sender import Sender
from settings_changer import SettingsChanger
from upload_plan import make_plan

SENDERS = 3
# Kills come 50 ms to 2 s apart, drawn evenly on a log scale: many short gaps hit start-up and
# first chunks, the long ones let whole files and several settings saves happen in between.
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
    port = [receiver.start()]
    if port[0] != a.port:
        record.failure(f"the program took port {port[0]} instead of {a.port}")

    def port_of():
        return port[0]

    t0 = time.monotonic()
    deadline = t0 + a.seconds + FINISH_GRACE
    stop = threading.Event()
    gate = threading.Lock()
    senders = [
        Sender(i, [u for u in plan if u.sender == i], record, port_of, f"{seed:x}", random.Random(rng.getrandbits(64)),
               deadline, stop.is_set, a.rate * (1 << 20))
        for i in range(SENDERS)
    ]
    sender_names = [s.sender_name for s in senders]
    changer = SettingsChanger(record, port_of, receiver.recv, random.Random(rng.getrandbits(64)), stop.is_set, gate)
    for t in senders + [changer]:
        t.start()

    def senders_busy():
        return any(s.is_alive() for s in senders)

    history_seen = {}
    kills = restarts = 0
    landed = collections.Counter()
    aims, hits = collections.Counter(), collections.Counter()
    try:
        while senders_busy() and time.monotonic() < deadline:
            if kills >= max_kills or time.monotonic() - t0 >= a.seconds:
                time.sleep(0.1)
                continue
            wake = time.monotonic() + math.exp(rng.uniform(math.log(KILL_GAP[0]), math.log(KILL_GAP[1])))
            roll = rng.random()
            aimed = None
            if roll < 1 / AIM_FINISH_ONE_IN:
                aimed = "finish"
            elif roll < 1 / AIM_FINISH_ONE_IN + 1 / AIM_SETTINGS_ONE_IN:
                aimed = "settings change"

            def hit():
                if aimed == "finish":
                    return any(s.phase == "finish" for s in senders)
                return aimed == "settings change" and changer.in_flight

            while time.monotonic() < wake and senders_busy() and not hit():
                time.sleep(0.0005 if aimed else 0.01)
            if not senders_busy():
                break
            if aimed:
                aims[aimed] += 1
                if hit():
                    hits[aimed] += 1
                    time.sleep(rng.uniform(*AIM_DELAY))
            for s in senders:
                if s.phase != "finished":
                    landed[s.phase] += 1
            if changer.in_flight:
                landed["settings change"] += 1
            confirmed = record.snapshot()
            receiver.kill()
            kills += 1
            name, entries = check_at_rest(receiver, record, confirmed)
            for e in entries:
                history_seen[entry_key(e)] = e
            time.sleep(rng.uniform(*DOWN_TIME))
            with gate:  # no settings change between the restart and the look at what it loaded
                port[0] = receiver.start()
                restarts += 1
                link = Link(port_of)
                check_loaded(link, record, (name, entries))
                link.close()
        stop_reason = "all uploads finished" if not senders_busy() else "deadline passed"
        stop.set()
        for t in senders + [changer]:
            t.join(timeout=30)

        # Quiet now: the program must show the last name it confirmed, and so must its file.
        link = Link(port_of)
        status, s, raw = link.request("GET", "/api/settings")
        link.close()
        confirmed = record.snapshot()
        _, last_acked, names_sent = confirmed
        if last_acked >= 0 and last_acked == len(names_sent) - 1 and (status != 200 or s.get("name") != names_sent[-1]):
            record.failure(f"at the end the program shows {raw[:200]!r}, last confirmed name {names_sent[-1]!r}")
        receiver.stop()
        name, entries = check_at_rest(receiver, record, confirmed)
        for e in entries:
            history_seen[entry_key(e)] = e
        extra, files, parts = final_audit(receiver, plan, sender_names, history_seen, record)
    finally:
        stop.set()
        receiver.stop()

    wall = time.monotonic() - t0
    c = record.counts
    mib = sum(u.size for u in plan) / (1 << 20)
    print()
    print(f"crash run finished ({stop_reason}) in {wall:.1f} s wall time, seed {seed}")
    print(f"  uploads: {a.uploads} planned, {sum(u.done for u in plan)} finished, {mib:.1f} MiB in files, "
          f"{c['chunk bytes sent'] / (1 << 20):.1f} MiB in chunk requests begun (resends and cut chunks included)")
    print(f"  kills: {kills}, restarts: {restarts}; what was under way at the kills: "
          + ", ".join(f"{k} {v}" for k, v in sorted(landed.items())))
    print("  aimed kills: " + ", ".join(f"at a {k} {aims[k]} (the request was seen under way {hits[k]})" for k in sorted(aims)))
    print(f"  connection errors seen by senders: "
          + ", ".join(f"{k[len('connection errors during '):]} {v}" for k, v in sorted(c.items())
                      if k.startswith("connection errors during ")))
    print(f"  resumes (starts that reported received > 0): {c['resumes']}")
    print(f"  resyncs: {c['resyncs']} (chunks sent from a stale offset after a reconnect: {c['chunks sent from a stale offset']}, "
          f"of which cut by the next kill before the reply was read: "
          f"{c['chunks from a stale offset cut by a kill before the reply was read']})")
    print(f"  finish requests that got no reply: {sum(u.lost_finishes for u in plan)}; after which the file had already "
          f"moved: {c['finishes that moved the file before their reply was lost']} (seen at the next start, empty files excluded)")
    print(f"  numbered duplicates from lost finish replies: {extra} (found through the history: "
          f"{c['extra copies found through the history']}, by content alone: {c['extra copies found by content alone']})")
    print(f"  settings changes: {c['settings changes saved']} confirmed, {c['settings changes cut by a kill']} without a reply")
    print(f"  history entries at the end: {len(entries)}; kills that left a .tmp beside settings or history: "
          f"{c['kills that left a .tmp file beside the settings or history']}")
    print(f"  receive folder at the end: {files} files, {parts} partial files")
    print(f"  failures found: {len(record.failures)}")
    for f in record.failures:
        print("    " + f)
    return 1 if record.failures else 0


if __name__ == "__main__":
    # A TERM from the wrapper's clean-up unwinds like Ctrl+C, so the program is stopped by its PID.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        sys.exit(main())
    except StartFailed as e:
        print(f"FAILURE: {e}", file=sys.stderr)
        sys.exit(1)
