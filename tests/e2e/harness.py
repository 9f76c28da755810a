"""Runs the real companion under Xvfb against the local service, inside a
network namespace of its own where only loopback exists.

A test script calls harness.main(test_function). The function receives an
Env with the running service and helpers to start the companion and read
what its pages reported.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGES = os.path.join(ROOT, "tests", "e2e", "pages")
PYTHON = "/usr/bin/python3"
# The sentence for a call from anywhere but the main window's current page.
REFUSED = "Commande réservée à l’application Brivane."


def in_namespace():
    return os.environ.get("BRIVANE_E2E_NETNS") == "1"


def reexec_in_namespace():
    env = dict(os.environ, BRIVANE_E2E_NETNS="1")
    cmd = ["unshare", "-rnm", "--", PYTHON] + sys.argv
    os.execvpe("unshare", cmd, env)


def private_x_files():
    """X servers in network namespaces of their own all take display 0, and
    would share its socket file and compiled keymap: under parallel tests one
    server's keymap compiler deletes another's file, and a client that falls
    back to the socket file reaches another test's server. Each test gets
    empty folders of its own for both, in its own mount namespace; where
    such a folder is missing or the mount is refused, it keeps the shared one."""
    for path, mode in (("/tmp/.X11-unix", "1777"), ("/var/lib/xkb", "755")):
        if os.path.isdir(path):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=" + mode + ",size=4m", "tmpfs", path],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def start_window_manager(env):
    """Starts openbox on the test's X server and waits until it manages the
    screen. Its files go to the test's own folder, so that tests running at
    once never share them; one that dies at start is started again once."""
    wm_env = dict(env.env)
    for var in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        wm_env[var] = os.path.join(env.tmp, "wm", var.lower())
        os.makedirs(wm_env[var], exist_ok=True)

    def managing():
        return "window id" in env.xprop("-root", "_NET_SUPPORTING_WM_CHECK")

    for attempt in range(2):
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=wm_env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        env.procs.append(wm)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and wm.poll() is None:
            if managing():
                return wm
            time.sleep(0.05)
        if wm.poll() is None:
            break
    raise Failure("the window manager did not start")


SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Env:
    def __init__(self, build_dir, root_page):
        self.build_dir = build_dir
        self.binary = os.path.join(build_dir, "brivane")
        self.tmp = tempfile.mkdtemp(prefix="brivane-e2e-")
        self.report_path = os.path.join(self.tmp, "report.jsonl")
        self.procs = []
        self.root_page = root_page
        # A page folder the test may write into while the service runs.
        self.live_pages = os.path.join(self.tmp, "live")
        os.makedirs(self.live_pages)
        self.env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "HOME"):
            path = os.path.join(self.tmp, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        # Where the companion keeps its preferences for this test.
        self.prefs = os.path.join(self.env["XDG_CONFIG_HOME"], "lol.brivane.app", "preferences.json")
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["GDK_BACKEND"] = "x11"
        self.env.pop("WAYLAND_DISPLAY", None)
        # start() gives the test a session bus of its own.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"

    def start(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        self.start_session_bus()
        self.start_xvfb()
        self.start_service()

    def start_session_bus(self):
        """A session bus of the test's own that starts no service by itself.
        Without one, the first D-Bus user in the companion autolaunches a bus
        through the X server, and dbus-launch holds a server grab meanwhile:
        under load, other clients of the display then wait for many seconds."""
        conf = os.path.join(self.tmp, "bus.conf")
        with open(conf, "w") as f:
            f.write(SESSION_BUS_CONFIG.format(dir=self.tmp))
        bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + conf, "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        address = bus.stdout.readline().strip()
        check(address, "the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_xvfb(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
                                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        data = b""
        deadline = time.monotonic() + 20
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            data += chunk
        os.close(r)
        check(data.strip(), "Xvfb did not start")
        self.env["DISPLAY"] = ":" + data.decode().strip()

    def start_service(self):
        cert = os.path.join(self.build_dir, "devcert", "cert.pem")
        key = os.path.join(self.build_dir, "devcert", "key.pem")
        svc = subprocess.Popen([PYTHON, os.path.join(ROOT, "tools", "devservice", "devservice.py"),
                                "--cert", cert, "--key", key, "--root", self.root_page, "--pages", PAGES, "--pages", self.live_pages,
                                "--report", self.report_path],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(svc)
        line = svc.stdout.readline()
        check(line.strip() == "ready", "the local service did not start")

    def launch(self, *args):
        p = subprocess.Popen([self.binary, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        self.procs.append(p)
        return p

    def reports(self):
        try:
            with open(self.report_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_report(self, predicate, timeout=30, what="a report"):
        def found():
            for r in self.reports():
                if predicate(r):
                    return r
            return None
        return wait_until(found, timeout, what)

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=20)
        return out.stdout.strip()

    def xprop(self, *args):
        out = subprocess.run(["xprop", *args], env=self.env, capture_output=True, text=True, timeout=20)
        return out.stdout.strip()

    def main_window(self):
        """The visible main window's id, or None."""
        ids = self.xdotool("search", "--onlyvisible", "--name", "^Brivane$").split()
        return ids[0] if ids else None

    def request_close(self, window):
        """Asks the window to close, as a window manager's close button does."""
        subprocess.run([os.path.join(self.build_dir, "tests", "e2e", "xsend_close"), window], env=self.env,
                       check=True, timeout=20)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)
        shutil.rmtree(self.tmp, ignore_errors=True)


def main(test, root_page, announce=True, limit=240):
    if not in_namespace():
        reexec_in_namespace()
    private_x_files()
    build_dir = os.environ.get("BRIVANE_BUILD_DIR") or sys.argv[1]
    env = Env(build_dir, root_page)
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("test took too long")))
    signal.alarm(limit)
    try:
        env.start()
        test(env)
        if announce:
            print("ok")
        code = 0
    except Exception:
        traceback.print_exc()
        code = 1
    finally:
        signal.alarm(0)
        env.close()
    sys.exit(code)
