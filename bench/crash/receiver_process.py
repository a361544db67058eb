"""The program under test as a process: started on fixed folders and port, killed with SIGKILL,
started again."""

import os
import re
import signal
import subprocess
import time

# Start-up (settings, history, clean-up of old partial files, bind) takes milliseconds; this
# only bounds a start that hangs.
READY_TIMEOUT = 30.0
# Tries to start again when a start fails (a port still taken, say) before the run stops.
START_TRIES = 3


class StartFailed(Exception):
    pass


class Receiver:
    def __init__(self, binary, work, port, discovery_port):
        self.binary = binary
        self.work = work
        self.port = port
        self.discovery_port = discovery_port
        self.recv = os.path.join(work, "recv")
        self.config = os.path.join(work, "config", "config.json")
        self.history = os.path.join(work, "config", "history.json")
        self.log_path = os.path.join(work, "velquora.log")
        self.pid_path = os.path.join(work, "velquora.pid")
        self.home = os.path.join(work, "home")
        self.proc = None
        self.starts = 0
        os.makedirs(self.recv, exist_ok=True)
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)

    def start(self):
        """Starts the program and waits for its report; gives the port it reported."""
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        for attempt in range(START_TRIES):
            with open(self.log_path, "ab") as log:
                log.write(f"\n=== start {self.starts + 1} ===\n".encode())
                log.flush()
                offset = log.tell()
                self.proc = subprocess.Popen(
                    [self.binary, "-no-open", "-auto-accept", "-port", str(self.port),
                     "-discovery-port", str(self.discovery_port), "-config", self.config, "-dir", self.recv],
                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
            with open(self.pid_path, "w") as f:
                f.write(str(self.proc.pid))
            self.starts += 1
            port = self.wait_ready(offset)
            if port:
                return port
            self.kill()
        raise StartFailed(f"the program did not come up in {START_TRIES} tries; see {self.log_path}")

    def wait_ready(self, offset):
        deadline = time.monotonic() + READY_TIMEOUT
        while time.monotonic() < deadline:
            with open(self.log_path, "rb") as f:
                f.seek(offset)
                text = f.read().decode("utf-8", "replace")
            m = re.search(r"localhost:(\d+)\s+\(this computer\)", text)
            if m:
                return int(m.group(1))
            if self.proc.poll() is not None:
                return None
            time.sleep(0.01)
        return None

    def kill(self):
        """SIGKILL and reap: nothing of the program runs on after this. Gives the exit status
        when the program had already ended by itself (a crash), else None."""
        if self.proc is None:
            return None
        ended = self.proc.poll()
        if ended is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.proc = None
        try:
            os.unlink(self.pid_path)
        except FileNotFoundError:
            pass
        return ended
