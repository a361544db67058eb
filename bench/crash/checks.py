"""The checks: the settings and history files whenever the program lies dead, what a restarted
program loaded from them, and at the end every file in the receive folder: each upload whole,
once, under its name or a numbered one."""

import collections
import hashlib
import json
import os

# The history keeps the newest entries only; past this many, older confirmed finishes may
# rightly have fallen out.
HISTORY_CAP = 200


def entry_key(e):
    return (e.get("kind"), e.get("name"), e.get("size", 0), e.get("from"), e.get("at"))


def read_json(path, record, what):
    """The parsed file, None when there is no file, "bad" (and a failure) when it does not parse."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return None
    try:
        return json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        record.failure(f"{what} does not parse ({e}); {len(raw)} bytes: {raw[:120]!r}")
        return "bad"


def check_at_rest(receiver, record, confirmed):
    """Run while no program runs, with what had been confirmed before the kill. Gives the settings
    name and history entries found, for the comparison with what the restarted program loads."""
    acked_finishes, last_acked, names_sent = confirmed
    for tmp in (receiver.config + ".tmp", receiver.history + ".tmp"):
        try:
            st = os.stat(tmp)
        except FileNotFoundError:
            record.tmp_seen.pop(tmp, None)
            continue
        # One left-over file stays until the next save; count it once, not at every later kill.
        if record.tmp_seen.get(tmp) != (st.st_mtime_ns, st.st_size):
            record.tmp_seen[tmp] = (st.st_mtime_ns, st.st_size)
            record.count("kills that left a .tmp file beside the settings or history")

    name = None
    s = read_json(receiver.config, record, "settings file")
    if s is None:
        if last_acked >= 0:
            record.failure(f"settings file missing after the save of {names_sent[last_acked]!r} was confirmed")
    elif s != "bad":
        if not isinstance(s, dict) or set(s) != {"name", "autoAccept", "receiveDir"}:
            record.failure(f"settings file holds {s!r}")
        else:
            name = s["name"]
            allowed = names_sent[max(last_acked, 0) :]
            if name not in allowed:
                told = names_sent[last_acked] if last_acked >= 0 else None
                record.failure(f"settings file names {name!r}; last confirmed {told!r}, sent since: {allowed[1:]!r}")
            if s["autoAccept"] is not True or s["receiveDir"] != receiver.recv:
                record.failure(f"settings file holds autoAccept {s['autoAccept']!r}, receiveDir {s['receiveDir']!r}")

    entries = []
    h = read_json(receiver.history, record, "history file")
    if h is None:
        if acked_finishes:
            record.failure(f"history file missing after {len(acked_finishes)} confirmed finishes")
    elif h != "bad":
        if not isinstance(h, list) or not all(isinstance(e, dict) and e.get("kind") == "file" for e in h):
            record.failure(f"history file is not a list of file entries: {str(h)[:200]}")
        else:
            entries = h
            if len(h) < HISTORY_CAP:
                have = {(e.get("name"), e.get("from"), e.get("size", 0)) for e in h}
                for f in acked_finishes:
                    if f not in have:
                        record.failure(f"confirmed finish {f!r} is not in the history file")
    return name, entries


def check_loaded(link, record, at_rest):
    """Right after a restart: the program shows the settings name and the history of its files."""
    name, entries = at_rest
    status, s, raw = link.request("GET", "/api/settings")
    if status != 200 or not isinstance(s, dict):
        record.failure(f"GET /api/settings after a restart answered {status} {raw[:200]!r}")
    elif name is not None and s.get("name") != name:
        record.failure(f"restarted program shows name {s.get('name')!r}, its settings file {name!r}")
    status, h, raw = link.request("GET", "/api/history")
    if status != 200 or not isinstance(h, dict) or not isinstance(h.get("history"), list):
        record.failure(f"GET /api/history after a restart answered {status} {raw[:200]!r}")
        return
    shown = [entry_key(e) for e in h["history"]]
    on_disk = [entry_key(e) for e in entries]
    # Finishes since the restart come first; below them must lie the file's list, cut by the cap.
    if not any(shown[k:] == on_disk[: len(shown) - k] for k in range(len(shown) + 1)):
        record.failure(f"restarted program shows {len(shown)} history entries that do not end in the file's {len(on_disk)}")


def sha_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def describe(path, size, uploads):
    """What a file that belongs to no upload looks like: a prefix of one, or foreign bytes."""
    with open(path, "rb") as f:
        data = f.read()
    for u in uploads:
        content = u.content()
        if size <= u.size and content[:size] == data:
            return f"the first {size} of {u.size} bytes of upload {u.index} ({u.rel_path})"
    return f"{size} bytes matching no upload's start"


def final_audit(receiver, uploads, sender_names, history_seen, record):
    """Every upload lies whole under its final name or a numbered one, every file is some upload's,
    and no partial file is left. Gives the count of extra copies from lost finish replies."""
    files, parts = {}, []
    for root, _, names in os.walk(receiver.recv):
        for n in names:
            path = os.path.join(root, n)
            rel = os.path.relpath(path, receiver.recv)
            if n.endswith(".part"):
                parts.append(rel)
            else:
                files[rel] = (os.path.getsize(path), sha_of(path))
    for rel in parts:
        owner = [u for u in uploads if u.upload_id and rel.endswith("." + u.upload_id + ".part")]
        state = f"of finished upload {owner[0].rel_path}" if owner and owner[0].done else "of no finished upload"
        record.failure(f"partial file left: {rel} ({state})")

    owner_of = {}  # receive path -> upload
    why = {}

    def claim(rel, u, how):
        if rel not in files:
            record.failure(f"{how} names {rel} for {u.rel_path}, but there is no such file")
            return
        size, sha = files[rel]
        if sha != u.sha:
            record.failure(f"{rel}: {how} says it is {u.rel_path} ({u.size} bytes), but it holds "
                           + describe(os.path.join(receiver.recv, rel), size, uploads))
            return
        if rel in owner_of and owner_of[rel] is not u:
            record.failure(f"{rel} claimed by two uploads: {owner_of[rel].rel_path} and {u.rel_path}")
            return
        owner_of.setdefault(rel, u)
        why.setdefault(rel, how)

    for u in uploads:
        folder = u.folder()
        for name in u.reply_names:
            claim((folder + "/" if folder else "") + name, u, "the finish reply")

    for e in history_seen.values():
        rel = e.get("name")
        if rel in owner_of:
            u = owner_of[rel]
            if (sender_names[u.sender], u.size) != (e.get("from"), e.get("size", 0)):
                record.failure(f"history entry {e!r} names the file of {u.rel_path} from {sender_names[u.sender]}")
            continue
        fitting = [u for u in uploads if sender_names[u.sender] == e.get("from") and u.size == e.get("size", 0)
                   and u.names_variant(rel)]
        sha = files.get(rel, (0, None))[1]
        match = [u for u in fitting if u.sha == sha]
        if match:
            claim(rel, match[0], "the history")
        elif fitting:
            claim(rel, fitting[0], "the history")
        else:
            record.failure(f"history entry {e!r} fits no upload")

    for rel, (size, sha) in sorted(files.items()):
        if rel in owner_of:
            continue
        # A finish that moved the file and was killed before it answered (and before the history
        # entry) leaves the file under its name; the sender's retry then took a numbered one.
        match = [u for u in uploads if u.lost_finishes and u.sha == sha and u.names_variant(rel)]
        if match:
            # Equal bytes (empty files) fit several uploads: the one with the most lost replies left.
            held = collections.Counter(owner_of.values())
            u = max(match, key=lambda u: u.lost_finishes + 1 - held[u])
            owner_of[rel] = u
            why[rel] = "a lost finish reply"
        else:
            record.failure(f"{rel}: a final name holding " + describe(os.path.join(receiver.recv, rel), size, uploads))

    copies = {}
    for rel, u in owner_of.items():
        copies.setdefault(u.index, []).append(rel)
    extra = 0
    for u in uploads:
        mine = copies.get(u.index, [])
        if not u.done:
            record.failure(f"{u.rel_path} ({u.size} bytes, {sender_names[u.sender]}) never finished")
        if not mine and u.done:
            record.failure(f"{u.rel_path} ({u.size} bytes, {sender_names[u.sender]}) was confirmed but is not on disk")
        if len(mine) > 1:
            # A lost finish reply is retried with the job's key, which the receiver answers from
            # its receipt: no retry may make a second copy.
            record.failure(f"{u.rel_path}: {len(mine)} copies ({mine}) after {u.lost_finishes} lost finish replies")
            extra += len(mine) - 1
            for r in mine:
                if why[r] == "the history":
                    record.count("extra copies found through the history")
                elif why[r] == "a lost finish reply":
                    record.count("extra copies found by content alone")
    # A kill between the move of a file and its history entry leaves the file without one; the
    # retried job is then answered from the receipt, and nothing writes the entry afterwards.
    named = {e.get("name") for e in history_seen.values()}
    for rel in owner_of:
        if rel not in named:
            record.count("received files that never appeared in the history")
    return extra, len(files), len(parts)
