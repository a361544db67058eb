#!/usr/bin/env python3
"""Sends N small files to a receiver on 127.0.0.1, as the page does, over LANES connections.

  sender.py PORT MODE FILES SIZE LANES KEYSEED

MODE "files": each file by the per-file protocol (start, one chunk, finish), each with its own job
key and both digests, as the page sent every file of a folder before jobs. MODE "job": one job
start naming every file, then one put per file (its bytes, digests and finish), with the job's
key. Exits non-zero when a file does not arrive.
"""
import base64
import hashlib
import http.client
import json
import sys
import threading


def digest_field(data):
    return "sha-256=:" + base64.b64encode(hashlib.sha256(data).digest()).decode() + ":"


def main():
    port, mode, count, size, lanes, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(
        sys.argv[5]), sys.argv[6]
    files = []
    for i in range(count):
        data = hashlib.sha256(f"{seed}-{i}".encode()).digest() * (size // 32 + 1)
        files.append((f"bench {seed}/f{i:05d}.bin", data[:size]))
    sender = {"senderId": f"bench-{seed}", "senderName": "bench"}
    failures = []

    def request(conn, method, target, body=b"", headers=None):
        conn.request(method, target, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, json.loads(r.read() or b"null")

    ids = [None] * count
    job_key = None
    if mode == "job":
        job_key = '"' + hashlib.sha256(f"job-{seed}".encode()).hexdigest()[:32] + '"'
        body = dict(sender, name=f"bench {seed}", files=[{"relPath": p, "size": len(d)} for p, d in files])
        conn = http.client.HTTPConnection("127.0.0.1", port)
        status, reply = request(conn, "POST", "/api/job/start", json.dumps(body).encode(),
                                {"Content-Type": "application/json", "Idempotency-Key": job_key})
        if status != 200 or reply["status"] != "approved":
            sys.exit(f"job start: {status} {reply}")
        ids = [f["id"] for f in reply["files"]]
    nxt = [0]
    lock = threading.Lock()

    def lane():
        conn = http.client.HTTPConnection("127.0.0.1", port)
        while True:
            with lock:
                i = nxt[0]
                nxt[0] += 1
            if i >= count:
                return
            path, data = files[i]
            if mode == "job":
                status, reply = request(
                    conn, "POST", f"/api/upload/put?id={ids[i]}&offset=0", data, {
                        "Content-Digest": digest_field(data),
                        "Repr-Digest": digest_field(data),
                        "Idempotency-Key": job_key
                    })
            else:
                key = '"' + hashlib.sha256(f"{seed}-{i}".encode()).hexdigest()[:32] + '"'
                status, reply = request(conn, "POST", "/api/upload/start",
                                        json.dumps(dict(sender, relPath=path, size=len(data))).encode(), {
                                            "Content-Type": "application/json",
                                            "Idempotency-Key": key
                                        })
                if status == 200:
                    uid = reply["id"]
                    status, reply = request(conn, "POST", f"/api/upload/chunk?id={uid}&offset=0", data,
                                            {"Content-Digest": digest_field(data)})
                if status == 200:
                    status, reply = request(conn, "POST", f"/api/upload/finish?id={uid}", b"", {
                        "Repr-Digest": digest_field(data),
                        "Idempotency-Key": key
                    })
            if status != 200 or reply.get("status") != "done":
                with lock:
                    failures.append(f"{path}: {status} {reply}")
                return

    threads = [threading.Thread(target=lane) for _ in range(lanes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        sys.exit("\n".join(failures[:5]))


if __name__ == "__main__":
    main()
