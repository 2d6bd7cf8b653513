"""The fault sweep's starting states and the runs it derives from traces.

tests/faults/states.txt gives each machine the sweep starts from as a
recipe of winsim's own means (the winsim tool's verbs, the program's own
runs, machine.ini switches, registry values, file attributes), and the
scenarios run from it. This module reads it, makes the machines, and from a
scenario's traces derives the runs beyond one failed call each: the calls of
the uninstall notice thread by their thread (WINSIM_FAIL's @T form), and a
second failure for each call that a failed run reaches and its clean run
does not.
"""
import os
import re
import shlex
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATES = os.path.join(ROOT, "tests", "faults", "states.txt")

# The uninstall notice thread, as the call layer numbers threads: the main
# thread makes the first call, the worker is the second thread to make one.
NOTICE_THREAD = 2


class State:
    def __init__(self, name, about, where):
        self.name = name
        self.about = about
        self.where = where
        self.steps = []  # (verb, arguments, where)
        self.scenarios = []


class States:
    def __init__(self):
        self.states = []
        self.home_only = []  # patterns of dll.Function

    def home_only_call(self, function):
        return any(re.fullmatch(p.replace(".", r"\.").replace("*", ".*"), function)
                   for p in self.home_only)


def read_states(path=STATES):
    table = States()
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.rstrip("\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            where = f"{path}:{number}"
            if not text.startswith(" "):
                word, _, rest = text.partition(" ")
                if word == "home-only":
                    table.home_only += rest.split()
                elif word == "state" and ":" in rest:
                    name, _, about = rest.partition(":")
                    current = State(name.strip(), about.strip(), where)
                    if any(s.name == current.name for s in table.states):
                        raise SystemExit(f"{where}: the state {current.name} is named twice")
                    table.states.append(current)
                else:
                    raise SystemExit(f"{where}: not a state or a home-only line: {text}")
                continue
            if current is None:
                raise SystemExit(f"{where}: a step outside a state")
            # Quoted words as a shell takes them; a backslash is a Windows
            # path's separator, not an escape.
            lexer = shlex.shlex(text.strip(), posix=True)
            lexer.whitespace_split = True
            lexer.escape = ""
            words = list(lexer)
            verb, arguments = words[0], words[1:]
            if verb == "scenarios":
                current.scenarios += arguments
            elif verb in STEPS:
                current.steps.append((verb, arguments, where))
            else:
                raise SystemExit(f"{where}: not a step: {verb}")
    known = set()
    for state in table.states:
        first = state.steps[0][0] if state.steps else None
        if first not in ("new", "from"):
            raise SystemExit(f"{state.where}: a state begins with new or from")
        if first == "from" and state.steps[0][1][0] not in known:
            raise SystemExit(f"{state.where}: from a state not made before it")
        known.add(state.name)
    return table


# ---------------------------------------------------------------- the steps

def step_new(sweep, machine, arguments, state):
    """new: a new machine on its own clock, the sweep's package in
    C:\\PACKAGE."""
    subprocess.run([sweep.winsim, "new", machine, "--virtual-clock"], check=True,
                   stdout=subprocess.DEVNULL)
    step_package(sweep, machine, ["sweep"], state)


def step_package(sweep, machine, arguments, state):
    """package sweep|earlier: C:\\PACKAGE holds the sweep's package, or the
    older one of the earlier installation."""
    sweep.put(machine, sweep.packages[arguments[0]])


def step_reg(sweep, machine, arguments, state):
    """reg KEY NAME=TEXT: a text value added to a key that is there, in the
    machine's REGEDIT4 registry."""
    key, setting = arguments
    name, _, value = setting.partition("=")
    registry = os.path.join(machine, "registry.reg")
    with open(registry, encoding="latin-1", newline="") as f:
        text = f.read()
    heading = "[HKEY_LOCAL_MACHINE" + key[len("HKLM"):] + "]"
    if heading.lower() not in text.lower():
        raise SystemExit(f"fault_sweep: the state {state.name}: the machine has no {heading}")
    at = text.lower().index(heading.lower()) + len(heading)
    text = text[:at] + f'\n"{name}"="{value}"' + text[at:]
    with open(registry, "w", encoding="latin-1", newline="") as f:
        f.write(text)


def step_from(sweep, machine, arguments, state):
    copy_with_attributes(sweep.bases[arguments[0]], machine, shutil.copy2)


def step_run(sweep, machine, arguments, state):
    """run SCENARIO [fail=CALLS] [answers=ANSWERS]: the scenario's program,
    as the sweep runs it, with its answers or the ones given."""
    options = dict(a.split("=", 1) for a in arguments[1:])
    scenario = sweep.template(arguments[0])
    answers = options.get("answers", scenario.answers)
    code, output, _ = sweep.run_program(scenario, machine, fail=options.get("fail"),
                                        answers=answers, state=state.name)
    transcript = os.path.join(machine, "transcript.log")
    if code != scenario.exit_code or "error:" in read_text(transcript):
        raise SystemExit(f"fault_sweep: the state {state.name}: its run of {arguments[0]} ended "
                         f"with exit code {code}:\n{output}{read_text(transcript)}")
    open(transcript, "w").close()
    if os.path.exists(machine + ".left"):
        os.remove(machine + ".left")


def step_ini(sweep, machine, arguments, state):
    """ini SECTION KEY=VALUE: a machine.ini setting."""
    section, setting = arguments
    key = setting.split("=", 1)[0]
    path = os.path.join(machine, "machine.ini")
    lines = read_text(path).splitlines()
    if f"[{section}]" not in lines:
        lines += [f"[{section}]"]
    at = lines.index(f"[{section}]") + 1
    lines = [l for l in lines if not l.startswith(key + "=")]
    lines.insert(at, setting)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def step_attrib(sweep, machine, arguments, state):
    """attrib +R PATH...: the read-only attribute on each file (PATH\\* for
    every file of a folder), in winsim's attribute store."""
    flag, paths = arguments[0], arguments[1:]
    if flag != "+R":
        raise SystemExit(f"fault_sweep: attrib takes +R, not {flag}")
    hosts = []
    for path in paths:
        if path.endswith("\\*"):
            folder = sweep.host_path(machine, path[:-2])
            hosts += [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                      if os.path.isfile(os.path.join(folder, n))]
        else:
            hosts.append(sweep.host_path(machine, path))
    entries = read_attributes(machine)
    for host in hosts:
        bits = entries.get(host, 0x20)
        entries[host] = bits | 0x01
    write_attributes(machine, entries)


def step_move(sweep, machine, arguments, state):
    os.rename(sweep.host_path(machine, arguments[0]), sweep.host_path(machine, arguments[1]))


def step_reboot(sweep, machine, arguments, state):
    subprocess.run([sweep.winsim, "reboot", machine], check=True, stdout=subprocess.DEVNULL)


STEPS = {"new": step_new, "from": step_from, "package": step_package, "run": step_run,
         "reg": step_reg, "ini": step_ini, "attrib": step_attrib, "move": step_move,
         "reboot": step_reboot}


def make_state(sweep, state, machine):
    shutil.rmtree(machine, ignore_errors=True)
    for verb, arguments, where in state.steps:
        STEPS[verb](sweep, machine, arguments, state)


# ---------------------------------------------------------------- attributes

def read_attributes(machine):
    """Host path -> attribute bits, from winsim's attribute store."""
    entries = {}
    for line in read_text(os.path.join(machine, "attributes")).splitlines():
        found = re.match(r"^([0-9a-f]+) \d+:\d+ (.+)$", line)
        if found:
            entries[found.group(2)] = int(found.group(1), 16)
    return entries


def write_attributes(machine, entries):
    """The store (bits device:inode host-path), each line tied to the file
    now at its path."""
    lines = ["; file attributes kept by winsim: bits device:inode host-path"]
    for host, bits in sorted(entries.items()):
        if os.path.exists(host):
            st = os.stat(host)
            lines.append(f"{bits:x} {st.st_dev}:{st.st_ino} {host}")
    with open(os.path.join(machine, "attributes"), "w") as f:
        f.write("\n".join(lines) + "\n")


def copy_with_attributes(base, target, copy_function):
    """A copy of the machine BASE at TARGET. winsim ties an attribute to its
    file by the host path and the inode, so the copy's store names the
    copy's files."""
    shutil.copytree(base, target, symlinks=True, copy_function=copy_function)
    entries = read_attributes(base)
    if entries:
        prefix = os.path.abspath(base) + os.sep
        write_attributes(target, {os.path.join(os.path.abspath(target), h[len(prefix):]): b
                                  for h, b in entries.items() if h.startswith(prefix)})


# ---------------------------------------------------------------- traces

CALL = re.compile(r"^(\d+) (\d+) (\d+) ([A-Za-z0-9_]+\.[A-Za-z0-9_]+)\((.*)\) = (\S+) error \d+")
# Addresses (the host's stack and heap) vary from run to run; the handles
# winsim gives are the same in every run.
ADDRESS = re.compile(r"\b[0-9a-f]{9,16}\b")


class TracedCall:
    def __init__(self, number, thread, function, arguments, failed):
        self.number = number
        self.thread = thread
        self.function = function
        self.key = function + "(" + ADDRESS.sub("*", arguments) + ")"
        self.failed = failed
        self.occurrence = 0  # of the function, all threads
        self.on_thread = 0  # of the function, on its thread
        self.depth = 0
        self.context = None  # (the function of the call before it, its function)


def traced_calls(trace):
    """Every call of a trace, in the order the calls began."""
    calls = []
    for line in trace.splitlines():
        found = CALL.match(line)
        if found:
            call = TracedCall(int(found.group(1)), int(found.group(2)), found.group(4),
                              found.group(5), line.endswith(" failed"))
            call.depth = int(found.group(3))
            calls.append(call)
    calls.sort(key=lambda c: c.number)
    counts, on_thread, last = {}, {}, {}
    for call in calls:
        counts[call.function] = counts.get(call.function, 0) + 1
        call.occurrence = counts[call.function]
        slot = (call.function, call.thread)
        on_thread[slot] = on_thread.get(slot, 0) + 1
        call.on_thread = on_thread[slot]
        level = (call.thread, call.depth)
        call.context = (last.get(level), call.function)
        last[level] = call.function
    return calls


def name_of(call):
    """How WINSIM_FAIL names the call: by its thread's count on the notice
    thread, whose calls interleave with the main thread's, else by its
    count on every thread."""
    if call.thread == NOTICE_THREAD:
        return f"{call.function}#{call.on_thread}@{call.thread}"
    return f"{call.function}#{call.occurrence}"


def thread_faults(clean_calls, can_fail):
    """The notice thread's calls of a clean run, each named by its thread."""
    return [name_of(c) for c in clean_calls if c.thread == NOTICE_THREAD and can_fail(c.function)]


def second_faults(clean_calls, failed_calls, first, can_fail, seen):
    """FIRST with each call its run reached after the failure and the clean
    run never makes: a function after another (the call before it on its
    thread, at its depth) that the clean run never has in that order, such
    as the error box after a failed copy, the close of the manager after the
    box of a failed creation, the fetch of an error's text. Each is failed
    once in a scenario, in the first run that reaches it: SEEN holds the
    pairs already given a run. (Pairs of functions, not their arguments: a
    failure that changes a name changes every later argument, and the
    calls are the clean run's all the same.)"""
    clean = {call.context for call in clean_calls}
    runs = []
    after = False
    for call in failed_calls:
        if call.failed:
            after = True
            continue
        if not after or call.context in clean:
            continue
        # The same function again is the step tried anew (the dialog's
        # button pressed again), not a call of the failure's path.
        if (not can_fail(call.function) or call.context in seen or
                call.function == first.split("#")[0]):
            continue
        seen.add(call.context)
        runs.append(f"{first},{name_of(call)}")
    return runs


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""
