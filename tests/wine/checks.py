"""The kinds of check a scenario makes, each written once.

A check is made in the scenario table by calling its kind with its
arguments, which may name the package's names ("{ServiceKey}",
"{ModemName}", ...; see scenarios.names_of). When it is made it is given an
Env: the scenario's context, the machine (the Wine prefix), the names and
the last run's result. Each kind returns a list of (passed, text); the text
says what was checked, and on a failure what was found instead.
"""
import filecmp
import os
import re
import subprocess

import endstate
import program
import relay


class Env:
    def __init__(self, ctx, machine, names, run=None):
        self.ctx, self.machine, self.names, self.run = ctx, machine, names, run

    def lines(self):
        return self.run.lines() if self.run else []


class Check:
    def __init__(self, kind, args):
        self.kind, self.args = kind, args

    def results(self, env):
        args = [env.names.fill(a) for a in self.args]
        found = self.kind(env, *args)
        return found if isinstance(found, list) else [found]


def kind(function):
    """Makes a function (env, *args) -> (passed, text) a kind of check."""
    def make(*args):
        return Check(function, args)
    make.__name__ = function.__name__
    make.__doc__ = function.__doc__
    return make


def make_checks(env, checks):
    """Makes the checks, reports each, and returns how many failed."""
    if env.machine:
        env.machine.forget()
    failed = 0
    for check in checks:
        for passed, text in check.results(env):
            env.ctx.result(passed, text)
            failed += not passed
    return failed


# ------------------------------------------------------ the machine's state

@kind
def value(env, key, name, want):
    """A registry value: "TYPE DATA"."""
    got = env.machine.value(key, name)
    return (got == want, f"{key} {name} = {want}" if got == want
            else f"{key} {name} is \"{got}\", not \"{want}\"")


@kind
def key(env, path, present, what=""):
    """A registry key is there, or is not."""
    there = env.machine.key_exists(path)
    return there == present, what or (f"the key {path} is there" if present else
                                      f"no key {path}")


@kind
def service(env, name, state, what=""):
    """The state number "sc query" gives ("" for no such service)."""
    got = env.machine.service_state(name)
    text = what or (f"the service {name} runs" if state == "4" else
                    f"the service {name} is gone" if state == "" else
                    f"the service {name} is in state {state}")
    return got == state, f"{text} (sc query: STATE {got or 'none'})"


@kind
def copied(env, source, target, what=""):
    """A file was copied: the target holds the source's bytes."""
    a, b = env.machine.path(source), env.machine.path(target)
    same = os.path.isfile(a) and os.path.isfile(b) and filecmp.cmp(a, b, shallow=False)
    return same, what or f"{target} copied"


@kind
def exists(env, path, what=""):
    """A file or folder is there."""
    return os.path.exists(env.machine.path(path)), what or f"{path} is there"


@kind
def read_only(env, path, want, what=""):
    """A file is read-only, or is not (Wine keeps the attribute as the
    file's lack of write permission)."""
    file = env.machine.path(path)
    got = os.path.isfile(file) and not os.stat(file).st_mode & 0o222
    return got == want, what or (f"{path} is read-only" if want else f"{path} is not read-only")


@kind
def absent(env, path, what=""):
    """No file or folder of this path."""
    return not os.path.lexists(env.machine.path(path)), what or f"no {path}"


@kind
def empty(env, path, what=""):
    """A folder that holds nothing, or is not there."""
    folder = env.machine.path(path)
    return not (os.path.isdir(folder) and os.listdir(folder)), what or f"nothing in {path}"


@kind
def link(env, path, target, description):
    """A shell link, read with lnkinfo (kept as OUT/SCENARIO-NAME.txt): its
    target and its description."""
    file = env.machine.path(path)
    if not os.path.isfile(file):
        return [(False, f"no link {path}")]
    info = endstate.lnkinfo(file)
    with open(os.path.join(env.ctx.out, f"{env.ctx.name}-{os.path.basename(file)}.txt"), "w") as f:
        f.write(info)
    got_target = endstate.lnk_field(info, "Local path")
    got_description = endstate.lnk_field(info, "Description")
    return [(got_target == target, f"the link's target is {target}" +
             ("" if got_target == target else f" (it is {got_target})")),
            (got_description == description, f"the link's description is {description}" +
             ("" if got_description == description else f" (it is {got_description})"))]


# -------------------------------------------------------- the run's calls

@kind
def calls(env, function, count, what=""):
    """How often the run called a traced function."""
    got = relay.calls_of(env.lines(), function)
    text = what or (f"no call of {function}" if count == 0 else
                    f"{function} called {count} time{'s' if count != 1 else ''}")
    return got == count, text + ("" if got == count else f" (called {got} times)")


@kind
def returns(env, function, want, what=""):
    """What the run's calls of a traced function returned, in order
    (hexadecimal, as the log gives them, separated by spaces)."""
    got = " ".join(relay.returns_of(env.lines(), function))
    return got == want, f"{what or function + ' returned ' + want} (results: {got or 'none'})"


@kind
def logged(env, text, what):
    """A text in the run's log: a command line the program started, say."""
    text = relay.log_text(text)
    return any(text in line for line in env.lines()), what


@kind
def in_order(env, what, *calls_in_order):
    """Calls in this order in the log: each a (FUNCTION, TEXT, "first" or
    "last") of the calls of FUNCTION holding TEXT."""
    positions = []
    for function, text, which in calls_in_order:
        lines = relay.call_lines(env.lines(), function, relay.log_text(text))
        positions.append((lines[0] if which == "first" else lines[-1]) if lines else None)
    ok = None not in positions and positions == sorted(positions) and len(set(positions)) == len(positions)
    return ok, what + ("" if ok else f" (lines: {positions})")


# ------------------------------------------------------ the screen, tools

@kind
def window(env, caption, present, what):
    """A visible top-level window with exactly this caption, now."""
    return bool(program.visible_windows(env.ctx.display.name, caption)) == present, what


@kind
def command(env, what, *argv):
    """A command that must succeed (its output kept in the scenario's
    lines when it fails)."""
    result = subprocess.run(argv, capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        env.ctx.log((result.stdout + result.stderr).rstrip())
    return result.returncode == 0, what


# ------------------------------------------------ what every run is checked by

def run_checks(env, run, windows, exit_code):
    """The checks every run gets from its table row: its exit code, the
    message boxes in order with their answers, each box's text and type,
    and the dialog's result."""
    out = [(run.exit_code == exit_code, f"exit code {exit_code} (was {run.exit_code})")]
    boxes = [w for w in windows if not w.dialog]
    got = relay.boxes_answered(run.lines())
    want = [(w.caption, w.result) for w in boxes]
    def one_line(pairs):
        return "; ".join(f"{c}={r}" for c, r in pairs) or "none"
    out.append((got == want, f"the message boxes, in order, with their answers: {one_line(want)}"
                if got == want else f"the message boxes were \"{one_line(got)}\", not "
                                    f"\"{one_line(want)}\""))
    shown = relay.message_boxes(run.lines())
    for w in boxes:
        flags = relay.type_name(w.type)
        if isinstance(w.text, re.Pattern):
            texts = [t for t, c, ty in shown if c == w.caption and ty == w.type]
            ok = any(w.text.search(t) for t in texts)
            out.append((ok, f"the box \"{w.caption}\" with the system's text "
                            f"(\"{texts[0] if texts else ''}\", matching /{w.text.pattern}/), {flags}"))
        else:
            ok = relay.message_box_called(run.lines(), w.text, w.caption, w.type)
            shown_text = w.text.replace("\n", "\\n")
            out.append((ok, f"the box \"{w.caption}\": \"{shown_text}\", {flags}"))
    dialogs = [w.result for w in windows if w.dialog]
    got_dialogs = " ".join(relay.returns_of(run.lines(), "user32.DialogBoxParamA"))
    if dialogs:
        out.append((got_dialogs == " ".join(dialogs),
                    f"the dialog 130 was shown once and gave {dialogs[0]} (gave: {got_dialogs})"))
    else:
        out.append((got_dialogs == "", f"no dialog (gave: {got_dialogs or 'nothing'})"))
    return out
