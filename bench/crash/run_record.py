"""What a run saw, shared by the senders, the settings changer and the killer."""

import collections
import threading


class RunRecord:
    def __init__(self, echo=True):
        self.echo = echo  # print each failure as it is found
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.failures = []
        # Finishes whose reply arrived: (receive path, sender name, size). The receiver records
        # the history entry before it answers, so each of these must be in the history file.
        self.acked_finishes = []
        # Settings names in the order they were sent; the index of the last one answered 200.
        self.names_sent = []
        self.last_acked_name = -1
        # Left-over ".tmp" files of the settings and history seen after kills: path -> (mtime, size).
        self.tmp_seen = {}

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] += n

    def failure(self, text):
        with self.lock:
            self.failures.append(text)
        if self.echo:
            print("FAILURE: " + text, flush=True)

    def finished(self, path, sender_name, size):
        with self.lock:
            self.acked_finishes.append((path, sender_name, size))

    def snapshot(self):
        """What had been confirmed at this moment: the finishes and the settings name."""
        with self.lock:
            return list(self.acked_finishes), self.last_acked_name, list(self.names_sent)
