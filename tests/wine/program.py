"""One run of a Windows program in a Wine prefix, answered with xdotool on
the scenario's X server: run_program() starts it, waits for each window it
is to answer, answers it, waits for the program to end and returns what the
run left (RunResult).

What the waits and answers rely on, as learned on this machine:
- There is no window manager (the prefix sets Managed=N): nothing raises or
  activates a new box. A box can come up under the background window when
  the main thread, which runs no message loop of its own, handles the
  background window's activation only once the box's modal loop runs. So a
  window is raised and its caption clicked, which activates it in Wine,
  then given the focus (windowfocus), and only then sent keys.
- A box's window can linger on the screen after its call returned, and X
  window ids of a process that has ended are given out again: a window
  answered once does not count again within a run.
- Keys go as ordinary key events (a key sent to a window can lose its
  release when the box closes). The activation that a closed box leaves
  pending can still make the background window the active one after the
  next box was raised and clicked, on a slow machine; the keys then reach
  the background window, which ignores them. So a one-key answer is given
  again (twice more at most) when the box has not returned; a sequence of
  keys is not, as its first keys may have moved the focus.
- When a box closes on a key press, Wine can miss that key's release and
  then ignore the next press of the same key, so an OK is given by Return
  and space in turn. A box of the main thread that did not become its
  thread's active window ignores keys however often they come; then its
  OK button is clicked, which needs no focus: Wine centres it 23 pixels
  above the box's lower edge. The close box is 13 pixels from the right
  end of the caption.
- Now and then, when many Wine sessions and X servers start at once,
  Wine's X11 driver fails to load in the first processes of a session
  although their X server runs, and the program ends before its first
  window. Such a run showed nothing and changed nothing but the program
  folder, which every start makes, so it is started once more; its log is
  kept as NAME-no-display.log.
"""
import os
import re
import subprocess
import time
from dataclasses import dataclass, field

import prefix as wine_prefix
import relay

OK = "OK"                # the box's only button, OK
CLOSE_BOX = "close-box"  # the close box of the caption

# Captions of boxes that mean the run went wrong, unless the run waits for
# exactly that one.
ERROR_CAPTIONS = {"Modem Install Error", "Modem not installed", "Modem service not created",
                  "INFO", "Application Error"}


@dataclass
class Window:
    """A window the program shows, and how it is answered: keys (a tuple),
    OK or CLOSE_BOX. A message box also names its text (or a pattern of
    it, as a compiled expression), its type and the result its answer
    gives; the dialog (dialog=True) names its result. while_open: checks
    made while it is on the screen, before the answer."""
    caption: str
    answer: object
    result: str = ""
    text: object = None
    type: str = ""
    wait: int = 60
    while_open: tuple = ()
    dialog: bool = False


@dataclass
class RunResult:
    """What a run left: its exit code (124: it did not end in time), its
    relay log and what it reads, the windows answered, the prefix it ran in
    (still there for reading its end state) and the trace the program wrote
    itself, if it was asked to (WINSIM_TRACE)."""
    name: str
    exit_code: int
    log: str
    prefix: str
    answered: list = field(default_factory=list)
    trace: str = ""
    shots: list = field(default_factory=list)  # the first screenshot of each window answered
    _lines: list = None

    def lines(self):
        if self._lines is None:
            self._lines = relay.read_log(self.log)
        return self._lines


def _xdotool(display, *args, seconds=10):
    try:
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              errors="replace", timeout=seconds)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, 124, "", "")


def visible_windows(display, caption=None):
    """The ids of the visible top-level windows with exactly this caption
    (any caption when none is given)."""
    pattern = "." if caption is None else "^" + re.escape(caption) + "$"
    return _xdotool(display, "search", "--onlyvisible", "--name", pattern).stdout.split()


def window_name(display, window):
    return _xdotool(display, "getwindowname", window).stdout.rstrip("\n")


def slug(caption):
    return re.sub(r"[^a-z0-9]+", "-", caption.lower()).rstrip("-")


class _Run:
    """The program while it runs: its process, its log, the windows it
    showed that were answered."""

    def __init__(self, ctx, prefix, name, cwd, argv, env):
        self.ctx, self.prefix, self.name, self.cwd, self.argv = ctx, prefix, name, cwd, argv
        self.env = env
        self.log = os.path.join(ctx.out, f"{ctx.name}-{name}.log")
        self.process = None
        self.restarted = False
        self.answered = []
        self.shots = []      # the screenshots taken before answers, in order
        self.last_key = ""
        self.geometry = (0, 0, 0, 0)
        self._seen = 0       # how far the log has been read
        self._returned = 0   # boxes and dialogs returned in what was read
        self._partial = b""

    def start(self):
        self.answered = []
        self.shots = []      # the screenshots taken before answers, in order
        self._seen = self._returned = 0
        self._partial = b""
        env = wine_prefix.wine_env(self.prefix, self.ctx.display.name,
                                   WINEDEBUG="+pid,+relay,+loaddll", **self.env)
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(["wine", *self.argv], cwd=self.cwd, env=env,
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        self.ctx.own(self.process)

    def running(self):
        return self.process.poll() is None

    def boxes_returned(self):
        """How many boxes and dialogs have returned so far (the log is read
        on from where it was left)."""
        try:
            with open(self.log, "rb") as f:
                f.seek(self._seen)
                chunk = f.read()
        except FileNotFoundError:
            return self._returned
        self._seen += len(chunk)
        data = self._partial + chunk
        complete, _, self._partial = data.rpartition(b"\n")
        self._returned += relay.boxes_returned(complete.decode("latin-1").split("\n"))
        return self._returned

    def box_returned(self, before, seconds):
        """Waits (bounded) until one more box or dialog has returned than
        before, or the program has ended."""
        for _ in range(seconds * 5):
            if self.boxes_returned() > before or not self.running():
                return True
            time.sleep(0.2)
        return False

    def display_trouble(self):
        """Why Wine may have shown nothing: it could not use the display."""
        try:
            with open(self.log, "rb") as f:
                if b"no driver could be loaded" not in f.read():
                    return ""
        except FileNotFoundError:
            return ""
        alive = "yes" if self.ctx.display.alive() else "no"
        return (f" (Wine found no display at DISPLAY={self.ctx.display.name}; "
                f"its X server running: {alive})")

    def wait_window(self, caption, seconds):
        """The id of a visible top-level window with exactly this caption not
        answered yet, or None: the wait failed (time out, an error box, the
        program ended), which it reports."""
        display = self.ctx.display.name
        i = 0
        while i < seconds * 5:
            i += 1
            found = None
            others = []
            for window in visible_windows(display):
                if window in self.answered:
                    continue
                name = window_name(display, window)
                if name == caption:
                    found = window
                else:
                    others.append(name)
            if found:
                return found
            for name in others:
                if name in ERROR_CAPTIONS:
                    self.ctx.shot("unexpected")
                    self.ctx.fail(f"an unexpected box \"{name}\" appeared while waiting for "
                                  f"\"{caption}\"")
                    return None
            if not self.running():
                trouble = self.display_trouble()
                if trouble and not self.restarted and not self.answered:
                    self.ctx.log(f"note: the program ended before its first window{trouble}; "
                                 "it starts once more")
                    os.replace(self.log, self.log[:-len(".log")] + "-no-display.log")
                    wine_prefix.wait_wine(self.prefix)
                    self.start()
                    self.restarted = True
                    i = 0
                    continue
                self.ctx.fail(f"the program ended while waiting for \"{caption}\"{trouble}")
                return None
            time.sleep(0.2)
        self.ctx.shot("timeout")
        self.ctx.fail(f"no window \"{caption}\" within {seconds} s")
        return None

    def activate(self, window, caption):
        """Raises the window, clicks its caption and gives it the focus, then
        keeps a screenshot named after the caption."""
        display = self.ctx.display.name
        _xdotool(display, "windowraise", window, seconds=5)
        shell = _xdotool(display, "getwindowgeometry", "--shell", window, seconds=5).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        x, y, width, height = (int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        self.geometry = (x, y, width, height)
        _xdotool(display, "mousemove", "--sync", str(x + width // 3), str(y + 10), "click", "1",
                 seconds=5)
        if _xdotool(display, "windowfocus", "--sync", window).returncode != 0:
            _xdotool(display, "windowfocus", window, seconds=5)
        time.sleep(0.3)
        self.shots.append(self.ctx.shot(slug(caption)))
        self.answered.append(window)

    def click(self, dx, dy):
        x, y, width, height = self.geometry
        _xdotool(self.ctx.display.name, "mousemove", "--sync",
                 str(x + (dx if dx >= 0 else width + dx)), str(y + (dy if dy >= 0 else height + dy)),
                 "click", "1", seconds=5)

    def answer_keys(self, window, caption, keys):
        for _ in range(3):
            before = self.boxes_returned()
            self.activate(window, caption)
            _xdotool(self.ctx.display.name, "key", "--delay", "100", *keys)
            self.last_key = keys[-1]
            if len(keys) > 1 or self.box_returned(before, 3):
                return
            self.ctx.log(f"note: \"{caption}\" did not take the key {keys[0]}; it is given again")

    def answer_ok(self, window, caption):
        key = "space" if self.last_key == "Return" else "Return"
        before = self.boxes_returned()
        self.activate(window, caption)
        _xdotool(self.ctx.display.name, "key", key)
        self.last_key = key
        if self.box_returned(before, 3):
            return
        for _ in range(2):
            self.ctx.log(f"note: \"{caption}\" did not take the key {key}; its OK button is clicked")
            self.activate(window, caption)
            self.click(self.geometry[2] // 2, -23)
            if self.box_returned(before, 3):
                return

    def answer_close_box(self, window, caption):
        for _ in range(3):
            before = self.boxes_returned()
            self.activate(window, caption)
            self.click(-13, 11)
            if self.box_returned(before, 3):
                return
            self.ctx.log(f"note: \"{caption}\" did not close; its close box is clicked again")

    def answer(self, window, w):
        if w.answer == OK:
            self.answer_ok(window, w.caption)
        elif w.answer == CLOSE_BOX:
            self.answer_close_box(window, w.caption)
        else:
            self.answer_keys(window, w.caption, list(w.answer))

    def wait_exit(self, seconds):
        try:
            code = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            code = 124
        self.ctx.disown(self.process)
        return code


def run_program(ctx, prefix, name, cwd, argv, windows, on_open=None, exit_wait=30, env=None):
    """Runs the program argv (a Windows command line's parts) in the prefix
    from the host folder cwd, on the scenario's display, with the calls of
    the template's list traced into OUT/SCENARIO-NAME.log. Each window of
    windows is waited for and answered in turn; on_open(window) is called
    while it is on the screen. A wait that fails ends the answering. Then the
    program is waited for (exit_wait seconds). env: more environment (say
    WINSIM_TRACE for a traced build). Returns its RunResult."""
    run = _Run(ctx, prefix, name, cwd, argv, env or {})
    run.start()
    shots = []
    for w in windows:
        window = run.wait_window(w.caption, w.wait)
        if window is None:
            break
        if on_open:
            on_open(w)
        first = len(run.shots)
        run.answer(window, w)
        shots.append(run.shots[first] if len(run.shots) > first else None)
    code = run.wait_exit(exit_wait)
    return RunResult(name=name, exit_code=code, log=run.log, prefix=prefix,
                     answered=list(run.answered), trace=(env or {}).get("WINSIM_TRACE", ""),
                     shots=shots)
