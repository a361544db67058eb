"""A sender: uploads its files one after another through start, chunks at explicit offsets and
finish, and carries on across every kill of the receiver from what the receiver holds. It sends
as the page does: a key per job on start and finish, each chunk's Content-Digest and the file's
Repr-Digest; after a lost finish reply it retries the job from its start, which the receiver
answers from its receipt when the file arrived."""

import base64
import hashlib
import threading
import time

from http_link import ConnError, Link, wait_until_answers

# Chunk sizes vary so kills land at every kind of position inside a file.
CHUNK_MIN = 256 << 10
CHUNK_MAX = 1 << 20
# After a broken connection, one time in this many the sender continues from its own last
# confirmed offset instead of the count the new start reported, as a client that kept its own
# position would; the receiver must then answer "resync" wherever a cut chunk left more bytes.
STALE_OFFSET_ONE_IN = 4
# Refusals (an answer other than the protocol's) tolerated per upload before the sender gives
# it up; each is a failure of the run already.
MAX_REFUSALS = 5
# A paced chunk body goes out in pieces of this size, so a kill can fall anywhere inside it.
PACE_PIECE = 64 << 10


class Stuck(Exception):
    pass


def digest_field(data):
    return "sha-256=:" + base64.b64encode(hashlib.sha256(data).digest()).decode() + ":"


class Sender(threading.Thread):
    def __init__(self, index, uploads, record, port_of, run_tag, rng, deadline, stopping, rate):
        super().__init__(name=f"sender-{index}", daemon=True)
        self.rate = rate  # bytes per second this sender sends at most, like a device on a LAN
        self.uploads = uploads
        self.record = record
        self.port_of = port_of
        self.sender_id = f"crash-{run_tag}-sender-{index}"
        self.sender_name = f"Crash sender {index}"
        self.rng = rng
        self.deadline = deadline
        self.stopping = stopping
        self.link = Link(port_of)
        self.phase = "idle"

    def run(self):
        try:
            for u in self.uploads:
                if self.stopping():
                    break
                self.send(u)
        except Stuck as e:
            self.record.failure(f"{self.sender_name}: {e}")
        finally:
            self.link.close()
            self.phase = "finished"

    def refused(self, u, what, status, raw, refusals):
        self.record.failure(f"{u.rel_path} ({u.size} bytes, {self.sender_name}): {what} answered {status} {raw[:200]!r}")
        if refusals >= MAX_REFUSALS:
            raise Stuck(f"gave up {u.rel_path} after {refusals} refusals")
        time.sleep(0.2)

    def paced(self, body):
        """The chunk body as pieces that leave no faster than this sender's rate."""
        began = time.monotonic()
        for at in range(0, len(body), PACE_PIECE):
            yield body[at : at + PACE_PIECE]
            wait = began + (at + PACE_PIECE) / self.rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)

    def send(self, u):
        self.phase = "preparing"
        data = u.content()
        record = self.record
        # One key for the job, kept across every retry of it; a new job of the same file would get another.
        key = {"Idempotency-Key": '"%032x"' % self.rng.getrandbits(128)}
        restart = False  # the receiver's bytes are not this file's: the next start empties them
        acked = 0  # bytes the receiver has confirmed for this upload
        finish_in_doubt = False  # a finish lost its reply: the file may have its final name already
        after_error = False
        stale = False  # this chunk goes out from the sender's own count, not the start's
        refusals = 0
        while True:
            if time.monotonic() > self.deadline or self.stopping():
                raise Stuck(f"{u.rel_path} ({u.size} bytes) not finished before the deadline")
            try:
                self.phase = "start"
                body = {"relPath": u.rel_path, "size": u.size, "senderId": self.sender_id, "senderName": self.sender_name}
                if restart:
                    body["restart"] = True
                status, r, raw = self.link.post_json("/api/upload/start", body, key)
                if status != 200 or not isinstance(r, dict) or "id" not in r:
                    refusals += 1
                    self.refused(u, "start", status, raw, refusals)
                    continue
                restart = False
                upload_id = r["id"]
                if u.upload_id and u.upload_id != upload_id:
                    record.failure(f"{u.rel_path}: upload id changed from {u.upload_id} to {upload_id}")
                u.upload_id = upload_id
                if r.get("status") == "done":
                    # The job finished before: its finish reply was lost. The receipt names the file.
                    if not finish_in_doubt:
                        record.failure(f"{u.rel_path}: start answered done although no finish was in doubt")
                    if r.get("sha256") != u.sha or r.get("received") != u.size:
                        record.failure(f"{u.rel_path}: start answered done with {raw[:200]!r}")
                    u.reply_names.append(r.get("name", ""))
                    u.done = True
                    record.count("retried jobs answered done by their start")
                    record.count("bytes sent in finished files", u.size)
                    return
                if r.get("status") == "pending":
                    record.failure(f"{u.rel_path}: start answered pending although auto-accept is on")
                    self.link.post_json("/api/pending/approve", {"kind": "file", "id": upload_id})
                    continue
                received = r.get("received", 0)
                if received > 0:
                    record.count("resumes")
                    # The page's check before it goes on: are the receiver's bytes this file's?
                    if "receivedSha256" not in r:
                        record.count("resumes whose start gave no digest of what arrived")
                    elif r["receivedSha256"] != hashlib.sha256(data[:received]).hexdigest():
                        record.failure(f"{u.rel_path}: the first {received} bytes the receiver holds are not this file's")
                        restart = True
                        continue
                if received < acked:
                    if finish_in_doubt:
                        record.count("finishes that moved the file before their reply was lost")
                    else:
                        record.failure(f"{u.rel_path}: start reports {received} bytes after {acked} were confirmed")
                acked = min(acked, received)
                finish_in_doubt = False
                offset = received
                stale = after_error and acked < received and self.rng.randrange(STALE_OFFSET_ONE_IN) == 0
                if stale:
                    offset = acked
                    record.count("chunks sent from a stale offset")
                after_error = False

                restart_needed = False
                while offset < u.size:
                    self.phase = "chunk"
                    body = data[offset : offset + self.rng.randint(CHUNK_MIN, CHUNK_MAX)]
                    record.count("chunk bytes sent", len(body))
                    status, r, raw = self.link.request(
                        "POST",
                        f"/api/upload/chunk?id={upload_id}&offset={offset}",
                        self.paced(body) if self.rate > 0 and body else body,
                        {"Content-Type": "application/octet-stream", "Content-Length": str(len(body)),
                         "Content-Digest": digest_field(body)},
                    )
                    if status != 200 or not isinstance(r, dict) or "received" not in r:
                        refusals += 1
                        self.refused(u, f"chunk at {offset}", status, raw, refusals)
                        restart_needed = True
                        break
                    got = r["received"]
                    if r.get("resync"):
                        record.count("resyncs")
                        if not stale or got != received:
                            record.failure(f"{u.rel_path}: chunk at {offset} answered resync to {got}; start had said {received}")
                    elif got != offset + len(body):
                        record.failure(f"{u.rel_path}: chunk of {len(body)} at {offset} answered received {got}")
                    offset = acked = got
                    stale = False
                if restart_needed:
                    continue

                self.phase = "finish"
                try:
                    status, r, raw = self.link.request(
                        "POST", f"/api/upload/finish?id={upload_id}", None, dict(key, **{"Repr-Digest": digest_field(data)}))
                except ConnError:
                    u.lost_finishes += 1
                    finish_in_doubt = True
                    raise
                if status == 200 and isinstance(r, dict) and r.get("ok") and r.get("name"):
                    if r.get("sha256") != u.sha:
                        record.failure(f"{u.rel_path}: finish answered {raw[:200]!r}, the file's SHA-256 is {u.sha}")
                    u.reply_names.append(r["name"])
                    u.done = True
                    folder = u.folder()
                    record.finished((folder + "/" if folder else "") + r["name"], self.sender_name, u.size)
                    record.count("uploads finished")
                    record.count("bytes sent in finished files", u.size)
                    return
                refusals += 1
                self.refused(u, "finish", status, raw, refusals)
            except ConnError as e:
                if e.hung:
                    record.failure(f"{u.rel_path}: the receiver let a request hang: {e}")
                if self.phase == "chunk" and stale:
                    record.count("chunks from a stale offset cut by a kill before the reply was read")
                record.count(f"connection errors during {self.phase}")
                after_error = True
                self.phase = "waiting"
                if not wait_until_answers(self.port_of, self.deadline, self.stopping):
                    raise Stuck("the receiver did not answer again before the deadline") from None
