"""The checks must see a planted fault, or a run that reports none proves nothing. Each case
plants one fault (or none) in a small receive folder and settings folder and tells what the
checks must say. Run by run.sh before every crash run."""

import json
import os
import sys
import tempfile

from checks import check_at_rest, final_audit
from run_record import RunRecord
from upload_plan import Upload

SENDER_NAMES = ["Crash sender 0", "Crash sender 1"]


class Folders:
    def __init__(self, root):
        self.recv = os.path.join(root, "recv")
        self.config = os.path.join(root, "config", "config.json")
        self.history = os.path.join(root, "config", "history.json")
        os.makedirs(os.path.join(self.recv, "holiday"))
        os.makedirs(os.path.dirname(self.config))

    def put(self, rel, data):
        with open(os.path.join(self.recv, rel), "wb") as f:
            f.write(data)


def uploads():
    a = Upload(0, 0, "holiday/photo.jpg", 3000, 11)
    b = Upload(1, 1, "holiday/photo.jpg", 2000, 12)
    a.upload_id, b.upload_id = "a" * 16, "b" * 16
    a.done = b.done = True
    a.reply_names, b.reply_names = ["photo.jpg"], ["photo (1).jpg"]
    return a, b


def whole(f, a, b):
    f.put("holiday/photo.jpg", a.content())
    f.put("holiday/photo (1).jpg", b.content())


def plant_truncated(f, a, b):
    whole(f, a, b)
    f.put("holiday/photo.jpg", a.content()[:1000])


def plant_foreign(f, a, b):
    whole(f, a, b)
    f.put("holiday/photo (2).jpg", b"not sent by anyone")


def plant_partial(f, a, b):
    whole(f, a, b)
    f.put("holiday/photo.jpg." + a.upload_id + ".part", b"")


def plant_unexplained_copy(f, a, b):
    whole(f, a, b)
    f.put("holiday/photo (2).jpg", a.content())


def plant_copy_after_lost_finish(f, a, b):
    plant_unexplained_copy(f, a, b)
    a.lost_finishes = 1


def plant_missing(f, a, b):
    f.put("holiday/photo.jpg", a.content())


def plant_history_without_file(f, a, b):
    whole(f, a, b)
    return [{"kind": "file", "name": "holiday/photo (3).jpg", "size": 3000, "from": SENDER_NAMES[0], "at": "x"}]


def plant_swapped_names(f, a, b):
    f.put("holiday/photo.jpg", b.content())
    f.put("holiday/photo (1).jpg", a.content())


# (case, planting, what one of the failures must say; None: no failure, and the extra copies)
AUDIT_CASES = [
    ("all whole", whole, None, 0),
    ("a final-named file cut short", plant_truncated, "holds the first 1000 of 3000 bytes", 0),
    ("foreign bytes under a numbered name", plant_foreign, "matching no upload's start", 0),
    ("a partial file left", plant_partial, "partial file left", 0),
    ("a second copy without a lost finish", plant_unexplained_copy, "a final name holding", 0),
    ("a second copy after a lost finish", plant_copy_after_lost_finish, "2 copies", 0),
    ("a confirmed file missing", plant_missing, "there is no such file", 0),
    ("history names a file that is not there", plant_history_without_file, "there is no such file", 0),
    ("two uploads' bytes under each other's names", plant_swapped_names, "says it is", 0),
]

NAMES_SENT = ["Crash PC 1", "Crash PC 2", "Crash PC 3"]
ACKED = [("holiday/photo.jpg", SENDER_NAMES[0], 3000)]
GOOD_HISTORY = [{"kind": "file", "name": "holiday/photo.jpg", "size": 3000, "from": SENDER_NAMES[0], "at": "x"}]


def settings_text(f, name):
    return json.dumps({"name": name, "autoAccept": True, "receiveDir": f.recv})


# (case, settings file text or None, history, last confirmed name, what a failure must say)
REST_CASES = [
    ("settings and history as confirmed", lambda f: settings_text(f, "Crash PC 2"), GOOD_HISTORY, 1, None),
    ("a name sent after the last confirmed one", lambda f: settings_text(f, "Crash PC 3"), GOOD_HISTORY, 1, None),
    ("a confirmed name lost", lambda f: settings_text(f, "Crash PC 1"), GOOD_HISTORY, 1, "last confirmed"),
    ("settings file cut short", lambda f: settings_text(f, "Crash PC 2")[:20], GOOD_HISTORY, 1, "does not parse"),
    ("settings file gone after a confirmed save", lambda f: None, GOOD_HISTORY, 1, "settings file missing"),
    ("a confirmed finish not in the history", lambda f: settings_text(f, "Crash PC 2"), [], 1, "not in the history"),
]


def as_expected(expect, record):
    if expect is None:
        return not record.failures
    return any(expect in x for x in record.failures)


def main():
    bad = []
    for case, plant, expect, extra_expected in AUDIT_CASES:
        with tempfile.TemporaryDirectory() as root:
            f = Folders(root)
            a, b = uploads()
            history = plant(f, a, b) or []
            record = RunRecord(echo=False)
            extra, _, _ = final_audit(f, [a, b], SENDER_NAMES, {i: e for i, e in enumerate(history)}, record)
            if not as_expected(expect, record) or (expect is None and extra != extra_expected):
                bad.append(f"{case}: expected {expect or 'no failure'}, got {record.failures} ({extra} extra copies)")
    for case, settings, history, last_acked, expect in REST_CASES:
        with tempfile.TemporaryDirectory() as root:
            f = Folders(root)
            text = settings(f)
            if text is not None:
                with open(f.config, "w") as out:
                    out.write(text)
            with open(f.history, "w") as out:
                json.dump(history, out)
            record = RunRecord(echo=False)
            check_at_rest(f, record, (ACKED, last_acked, NAMES_SENT))
            if not as_expected(expect, record):
                bad.append(f"{case}: expected {expect or 'no failure'}, got {record.failures}")
    for line in bad:
        print("checks self-test: " + line)
    if not bad:
        print("checks self-test: every planted fault seen, no fault seen where none was planted")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
