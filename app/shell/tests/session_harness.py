"""What the scripts that drive the real executable on a virtual display share.

Each script re-runs itself inside a private session bus and an Xvfb display (run_in_session),
starts a window manager there and runs the executable with a private home, a trace file and a
page script. This module holds that machinery, the trace and /proc readers, the X window
helpers and the stand-in status-notifier watcher with its menu, so every script reads the same
things the same way. Scripts import it by path: sys.path gets this file's folder.

  session_harness.py --drag-source URI   a window of another program that offers URI by drag
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib

INNER_FLAG = "--inside-session"
DRAG_FLAG = "--drag-source"
SCREEN = "1600x1000x24"
STEP_BOUND = 15.0

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def wait_for(predicate, bound, interval=0.05):
    deadline = time.monotonic() + bound
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


# --- the session --------------------------------------------------------------------------


def require_tools(tools, stream=None):
    """Whether every tool is on PATH; names the first one missing."""
    for tool in tools:
        if shutil.which(tool) is None:
            print("missing tool: " + tool, file=stream or sys.stdout)
            return False
    return True


def run_in_session(script, args, screen=SCREEN):
    """Runs `script INNER_FLAG args...` inside a private session bus and an Xvfb display."""
    command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 " + screen,
               sys.executable, os.path.abspath(script), INNER_FLAG] + list(args)
    return subprocess.run(command, stdin=subprocess.DEVNULL).returncode


def main(script, doc, tools, inner, paths):
    """A test script's command line: `script PATH...` (as many as `paths`) checks the tools and
    re-runs the script in a session, where `inner(PATH...)` runs; anything else prints `doc`."""
    args = sys.argv[1:]
    if len(args) == paths + 1 and args[0] == INNER_FLAG:
        return inner(*args[1:])
    if len(args) != paths:
        print(doc)
        return 2
    if not require_tools(tools):
        return 1
    return run_in_session(script, [os.path.abspath(a) for a in args])


def session_env(work):
    """The environment for the executable: a private home and runtime folder under `work`, no
    test hooks inherited and no Wayland display, so it uses the virtual X display."""
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime,
               NO_AT_BRIDGE="1")
    for key in ("VEILMARK_TEST_TRACE", "VEILMARK_TEST_EVAL", "WAYLAND_DISPLAY"):
        env.pop(key, None)
    return env


def window_manager(env):
    return subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def end_session(wm, work):
    """Stops the window manager and removes the run's folder."""
    wm.terminate()
    wm.wait()
    shutil.rmtree(work, ignore_errors=True)


def stop(process, timeout):
    """Asks the process to end, and kills it when it has not within `timeout` seconds."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def kill(process):
    if process.poll() is None:
        process.kill()
        process.wait()


# --- the trace ----------------------------------------------------------------------------


def read_trace(path):
    """The lines of the executable's trace so far (none before it wrote one)."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def eval_line(trace, bound):
    """Waits for the page script's answer in the trace: the line `eval JSON` or `eval error`."""
    return wait_for(lambda: next((l for l in trace() if l.startswith("eval ")), None), bound)


def eval_result(line):
    """The page script's answer, or {} (telling why) when it failed or never came."""
    if line and line.startswith("eval error"):
        print("     " + line)
    return json.loads(line[5:]) if line and not line.startswith("eval error") else {}


# --- processes ----------------------------------------------------------------------------


def stat_fields(pid):
    """/proc/PID/stat after the command name: fields[0] is the state, fields[1] the parent."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def children(pid):
    """Processes whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            parent = int(stat_fields(int(entry))[1])
        except (OSError, ValueError, IndexError):
            continue
        if parent == pid:
            out.append(int(entry))
    return out


def alive(pid):
    try:
        return stat_fields(pid)[0] != "Z"
    except OSError:
        return False


# --- images -------------------------------------------------------------------------------


def encode_png(width, height, raw, level=-1):
    """An 8-bit RGB PNG of the filtered scanlines `raw`."""

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), level)) + chunk(b"IEND", b""))


def png_bytes(width, height):
    """A small opaque RGB PNG with a gradient, so it is a real image to open."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes((x * 4 % 256, y * 4 % 256, 128))
    return encode_png(width, height, raw)


# --- windows ------------------------------------------------------------------------------


def window_name(window):
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                          text=True).stdout.rstrip("\n")


def visible_windows(title="Veilmark"):
    """Mapped windows with exactly this title (xdotool's own match ignores case)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", re.escape(title)],
                         capture_output=True, text=True)
    return [w for w in out.stdout.split() if window_name(w) == title]


def window_geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def press_in_window(title, key):
    """Waits for a visible window of that title and sends it a key through the server."""
    windows = wait_for(lambda: visible_windows(title), STEP_BOUND)
    if not windows:
        return False
    subprocess.run(["xdotool", "windowactivate", "--sync", windows[0]])
    time.sleep(0.2)
    subprocess.run(["xdotool", "key", key])
    return True


def drag_source(uri):
    """A window of another program that offers a file by drag and drop."""
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    window = Gtk.Window(title="smoke-drag-source")
    window.set_default_size(120, 120)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                        [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda w, ctx, sel, info, t: sel.set_uris([uri]))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()
    return 0


def drag_file(env, uri, target_window):
    """Drags the file from a stand-in program onto the middle of the target window."""
    source = subprocess.Popen([sys.executable, os.path.abspath(__file__), DRAG_FLAG, uri],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        windows = wait_for(lambda: visible_windows("smoke-drag-source"), STEP_BOUND)
        if not windows:
            return False
        subprocess.run(["xdotool", "windowmove", "--sync", windows[0], "1460", "840"])
        time.sleep(0.3)
        sx, sy, sw, sh = window_geometry(windows[0])
        tx, ty, tw, th = window_geometry(target_window)
        steps = [["mousemove", str(sx + sw // 2), str(sy + sh // 2), "sleep", "0.2",
                  "mousedown", "1", "sleep", "0.2"]]
        for i in range(1, 7):
            x = sx + sw // 2 + (tx + tw // 2 - sx - sw // 2) * i // 6
            y = sy + sh // 2 + (ty + th // 2 - sy - sh // 2) * i // 6
            steps.append(["mousemove", str(x), str(y), "sleep", "0.1"])
        steps.append(["mouseup", "1"])
        subprocess.run(["xdotool"] + [arg for step in steps for arg in step])
        return True
    finally:
        time.sleep(0.3)
        source.terminate()
        source.wait()


# --- the tray -----------------------------------------------------------------------------


class Watcher:
    """A stand-in status-notifier watcher: it records which item registered."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.items = []
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.owned = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.owned.wait(STEP_BOUND)

    def _run(self):
        Gio, GLib = self.Gio, self.GLib
        self.context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._get, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: self.owned.set(), None)
        self.loop.run()

    def _call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # The item names either its object path (on the sender's connection) or a bus name.
            if service.startswith("/"):
                self.items.append((sender, service))
            else:
                self.items.append((service, "/StatusNotifierItem"))
        invocation.return_value(None)

    def _get(self, bus, sender, path, interface, name):
        GLib = self.GLib
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [b + p for b, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)


def start_watcher():
    watcher = Watcher()
    check(watcher.owned.is_set(), "the stand-in watcher owns its name")
    return watcher


class Menu:
    """The indicator's exported menu, read and clicked as a status-notifier host would."""

    def __init__(self, bus_name, item_path):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.name = bus_name
        menu = self.bus.call_sync(bus_name, item_path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                  GLib.VariantType("(v)"), 0, 5000, None)
        self.path = menu.unpack()[0]

    def entries(self):
        """(id, label or None for a separator) of the top level, in order."""
        GLib = self.GLib
        reply = self.bus.call_sync(self.name, self.path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None)
        _, (_, _, children) = reply.unpack()
        out = []
        for _id, props, _ in children:
            if props.get("visible", True) is False:
                continue
            out.append((_id, None if props.get("type") == "separator" else props.get("label")))
        return out

    def click(self, item_id):
        GLib = self.GLib
        self.bus.call_sync(self.name, self.path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                           None, 0, 5000, None)

    def click_label(self, label):
        """Clicks the entry with this label; False when there is none."""
        ids = {text: i for i, text in self.entries()}
        if label not in ids:
            return False
        self.click(ids[label])
        return True


def wait_status(process, timeout):
    """The process's exit status, or None when it is still running after `timeout` seconds."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == DRAG_FLAG:
        sys.exit(drag_source(sys.argv[2]))
    print(__doc__)
    sys.exit(2)
