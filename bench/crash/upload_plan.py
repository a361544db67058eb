"""What the senders send: one record per upload, its bytes made again on demand from a seed.

Names come from a small pool so that several uploads share a name (the receiver then picks
numbered names), some lie in sub-folders, a few are not ASCII and one already looks numbered.
Within one sender no two uploads share both path and size: the receiver derives the upload id
from sender, path and size, and two uploads of one id would be one upload."""

import hashlib
import random
import re

# "A few MiB": large enough that most uploads take several chunks and a kill lands inside one.
MAX_SIZE = 4 << 20
# Share of uploads that are empty: they finish without a single chunk.
EMPTY_SHARE = 0.08
# Share of small uploads (one chunk or less).
SMALL_SHARE = 0.2
SMALL_MAX = 64 << 10

FOLDERS = ["", "", "", "holiday", "holiday/day 2", "work/2026", "মিডিয়া"]
NAMES = [
    "report.pdf",
    "photo.jpg",
    "notes.txt",
    "data.bin",
    "archive.tar.gz",
    "README",
    "Grüße aus Köln.txt",
    "ছবি.jpg",
    "日本語メモ.md",
    "clip (1).mp4",
]


class Upload:
    """One file to send, and what became of it."""

    def __init__(self, index, sender, rel_path, size, seed):
        self.index = index
        self.sender = sender
        self.rel_path = rel_path
        self.size = size
        self.seed = seed
        self.sha = hashlib.sha256(self.content()).hexdigest()
        self.upload_id = ""
        self.reply_names = []  # names given by successful finish replies
        self.lost_finishes = 0  # finish requests whose reply never came
        self.done = False

    def content(self):
        return random.Random(self.seed).randbytes(self.size)

    def folder(self):
        return self.rel_path.rpartition("/")[0]

    def name_pattern(self):
        """The final name and its numbered variants: "stem (N).ext", the extension after the last dot."""
        base = self.rel_path.rpartition("/")[2]
        dot = base.rfind(".")
        stem, ext = (base, "") if dot < 0 else (base[:dot], base[dot:])
        return re.compile(re.escape(stem) + r"( \(\d+\))?" + re.escape(ext))

    def names_variant(self, rel):
        folder, _, base = rel.rpartition("/")
        return folder == self.folder() and self.name_pattern().fullmatch(base) is not None


def random_size(rng):
    r = rng.random()
    if r < EMPTY_SHARE:
        return 0
    if r < EMPTY_SHARE + SMALL_SHARE:
        return rng.randint(1, SMALL_MAX)
    return rng.randint(SMALL_MAX + 1, MAX_SIZE)


def make_plan(count, senders, rng):
    uploads = []
    taken = set()
    for i in range(count):
        sender = i % senders
        folder = rng.choice(FOLDERS)
        rel = (folder + "/" if folder else "") + rng.choice(NAMES)
        size = random_size(rng)
        while (sender, rel, size) in taken:
            size += 1
        taken.add((sender, rel, size))
        uploads.append(Upload(i, sender, rel, size, rng.getrandbits(64)))
    return uploads
