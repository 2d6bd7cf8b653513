"""The rehearsal of a package: its runs on winsim, one account of them, and
two views of that account.

tools/package.py runs the rehearsal's runs (run_once, each with the call
trace on); this module makes of them one account, a plain dict (written as
report.json), and its two views: the text report (standard output) and
report.html, one page that holds everything it shows (its styles and
pictures as data: URIs), both written in the rehearsal's build directory.

The account:
  package, build, date, setup     what was rehearsed, where, when
  runs                            each run: its command, the answers given
                                  and unused, the window, every box and
                                  dialog (caption, type, text, screenshot,
                                  answer, result, the call that failed
                                  before an error box), the control panels
                                  and programs, what winsim said, the exit
                                  code and its meaning, what changed, the
                                  checks of its job
  left                            what the uninstallation left, the verdict
  package_checks                  the package checks, by section
  wine                            the runs under Wine (BUILD/wine/summary.json)
  faults                          with --faults: the first installation with
                                  each of its calls failed in turn, its
                                  outcomes (what the user saw, the exit code,
                                  what stayed, the screenshot, the failed
                                  calls) and the runs' errors as checks
  errors, warnings, summary       the counts and the one summary line

Every error of the account is a check with ok false; the summary counts
them.
"""
import base64
import concurrent.futures
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import calls
import compare_traces
import fault_sweep
import package as pkg

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "src", "calls.table")
MESSAGES = os.path.join(ROOT, "winsim", "process", "format_message.cpp")
QUOTED = pkg.QUOTED
MB_ICONMASK, MB_ICONERROR = 0xF0, 0x10
UNINSTALL_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"


# ------------------------------------------------------- the system's texts
def system_messages(path=MESSAGES):
    """winsim's message table, {code: text}: the texts FormatMessageA gives
    on the machine, read from the table's one source."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    table = source[source.index("kMessages[] = {"):]
    table = table[:table.index("};")]
    messages = {}
    for m in re.finditer(r'\{(\d+),((?:\s*"(?:[^"\\]|\\.)*")+)\}', table):
        text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2)))
        text = text.replace("\\r", "").replace("\\n", "").replace('\\"', '"').replace("\\\\", "\\")
        messages[int(m.group(1))] = text.strip()
    return messages


# ------------------------------------------------------------ the trace
def trace_text(raw):
    """A traced argument as a person reads it: a text in Windows-1252 made
    UTF-8, a number in hexadecimal."""
    m = re.match(r'^(L?)"(.*)"(\.\.\.)?$', raw.strip(), re.S)
    if m:
        body = compare_traces.unescape(m.group(2))
        if not m.group(1):
            body = pkg.windows_text(body.encode("latin-1", errors="replace"))
        return body + (m.group(3) or "")
    return "0x" + raw.strip() if re.fullmatch(r"[0-9a-fA-F]+", raw.strip()) else raw.strip()


class Trace:
    """A run's call trace: its calls, and which of them failed."""

    def __init__(self, path, table, messages):
        self.calls = []
        if path and os.path.exists(path):
            try:
                self.calls = compare_traces.read_trace(path)
            except compare_traces.TraceError as e:
                print(f"rehearse: the trace {path} cannot be read: {e}", file=sys.stderr)
        self.table, self.messages = table, messages

    def error_of(self, call):
        """The error by which CALL failed, or None when it did not fail."""
        row = self.table.by_name.get(call.name)
        if row is None or row.nofail or call.result in (None, "-"):
            return None
        result = int(call.result, 16) & 0xFFFFFFFF
        if row.error == "code":
            return result if result != 0 else None
        if row.error == "hresult":
            return result if result & 0x80000000 else None
        fail = (row.fail or 0) & 0xFFFFFFFF
        return call.error if result == fail else None

    def failure(self, call):
        """A failed call as the account holds it."""
        error = self.error_of(call)
        texts, args = [], []
        for raw in call.args:
            value = trace_text(raw)
            if raw.strip().startswith(('"', 'L"')):
                texts.append(value)
                value = f'"{value}"'
            args.append(value)
        function = call.name.split(".", 1)[1]
        if error is not None and error >= 0x80000000:
            shown = f"0x{error:08X}"
        else:
            shown = str(error)
        text = self.messages.get(error)
        return {"call": call.name, "function": function, "arguments": args,
                "subject": texts[0] if texts else None, "error": shown,
                "text": text or "(the machine's message table has no text for it)",
                "line": call.line, "number": call.number}

    def failed_before(self, number, thread):
        """The last call of the program's own code on THREAD that failed
        before call NUMBER."""
        for call in reversed(self.calls):
            if call.number < number and call.thread == thread and call.depth == 0 \
                    and self.error_of(call) is not None:
                return self.failure(call)
        return None

    def first_failed(self, pattern):
        """The first failed call of the program's own code whose name and
        arguments match PATTERN."""
        for call in self.calls:
            if call.depth == 0 and self.error_of(call) is not None and \
                    re.search(pattern, call.name + " " + " ".join(trace_text(a) for a in call.args),
                              re.I):
                return self.failure(call)
        return None

    def boxes(self):
        """The program's MessageBoxA calls: (caption, text, call)."""
        found = []
        for call in self.calls:
            if call.name == "user32.MessageBoxA" and len(call.args) >= 3:
                found.append((trace_text(call.args[2]), trace_text(call.args[1]), call))
        return found


def failure_text(failure):
    """One failed call in a line: 'CopyFileA of C:\\PACKAGE\\x.exe: error 2, "..."'."""
    if failure is None:
        return ""
    subject = f" of {failure['subject']}" if failure["subject"] else ""
    return f"{failure['function']}{subject}: error {failure['error']}, \"{failure['text']}\""


def call_text(failure):
    """The failed call in full, its texts as UTF-8."""
    args = ", ".join(failure["arguments"])
    return f"{failure['call']}({args}) = error {failure['error']}"


# ------------------------------------------------------------- the runs
def check(what, ok, detail="", failure=None):
    return {"what": what, "ok": bool(ok), "detail": detail, "failure": failure}


def events_of(transcript, machine):
    """What a person saw in one run, in order, from the machine's transcript:
    the window, each box and dialog with its screenshot, answer and result,
    the control panels, the programs started and ended, winsim's errors."""
    events = []
    shown = None  # the box or dialog that waits

    def unq(text):
        return pkg.unquote(text)
    for line in transcript:
        m = re.match(rf"window created: class {QUOTED} title {QUOTED}", line)
        if m:
            events.append({"kind": "window", "title": unq(m.group(2)), "class": unq(m.group(1))})
            continue
        m = re.match(rf"message box: caption {QUOTED} text {QUOTED} type (0x[0-9a-fA-F]+)", line)
        if m:
            shown = {"kind": "box", "caption": unq(m.group(1)), "text": unq(m.group(2)),
                     "type": m.group(3), "screenshots": [], "answer": None, "ignored": [],
                     "result": None,
                     "error": int(m.group(3), 16) & MB_ICONMASK == MB_ICONERROR}
            events.append(shown)
            continue
        m = re.match(rf"dialog: (\d+) caption {QUOTED}", line)
        if m:
            shown = {"kind": "dialog", "id": int(m.group(1)), "caption": unq(m.group(2)),
                     "screenshots": [], "answer": None, "ignored": [], "result": None}
            events.append(shown)
            continue
        m = re.match(rf"screenshot: {QUOTED}", line)
        if m:
            path = os.path.join(machine, unq(m.group(1)))
            if shown is not None:
                shown["screenshots"].append(path)
            else:
                events.append({"kind": "screenshot", "path": path})
            continue
        m = re.match(rf"input( ignored)?: {QUOTED}", line)
        if m:
            answer = unq(m.group(2))
            if answer.startswith("screenshot") or shown is None:
                continue
            if m.group(1):
                shown["ignored"].append(answer)
            else:
                shown["answer"] = answer
            continue
        m = re.match(r"(message box answered: caption .* result|dialog ended: \d+ result) (\S+)", line)
        if m:
            if shown is not None:
                shown["result"] = m.group(2)
            shown = None
            continue
        m = re.match(rf"control panel (opened: {QUOTED}|closed)", line)
        if m:
            events.append({"kind": "control panel", "action": "opened" if m.group(2) else "closed",
                           "command": unq(m.group(2)) if m.group(2) else ""})
            continue
        m = re.match(rf"process (started|ended): {QUOTED}(.*)", line)
        if m and "rundll32" not in m.group(2).lower():
            events.append({"kind": "program", "action": m.group(1), "program": unq(m.group(2)),
                           "detail": unq(m.group(3)).strip()})
            continue
        if line.startswith("error:"):
            events.append({"kind": "error", "text": line})
    return events


def answers_taken(transcript):
    """How many answers of WINSIM_ANSWERS a run took, from its transcript:
    each input a box, dialog or control panel took or ignored, each
    screenshot taken while a control panel waited (one a box took is its
    input's), each control panel closed by an answer."""
    taken, previous = 0, ""
    for line in transcript:
        if re.match(r"(input( ignored)?: |control panel: input )", line):
            taken += 1
        elif line.startswith("screenshot: ") and not previous.startswith('input: "screenshot'):
            taken += 1
        elif line == "control panel closed" and \
                not previous.startswith("error: no input event left for the control panel"):
            taken += 1
        previous = line
    return taken


def winsims_line(line):
    """Whether a printed line is winsim's own (its messages, and the
    command line that 'winsim uninstall' runs), not the program's."""
    return bool(re.match(r"(winsim( [a-z]+)?: |running |winsim runs programs built)", line))


def installed(state, used):
    """What of an installation by the names USED a machine's state holds:
    {"the uninstall entry": KEY or None, "the service": NAME or None,
    "the shortcut": PATH or None}."""
    entry = UNINSTALL_KEY + used["Manufacturer"]
    keys = {k["key"].lower(): k["key"] for k in state.get("registry", [])}
    services = {s["name"].lower(): s["name"] for s in state.get("services", [])}
    tail = f"\\Programs\\{used['Manufacturer']}\\{used['ShortcutFile']}".lower()
    links = [link["path"] for link in state.get("links", []) if link["path"].lower().endswith(tail)]
    return {"the uninstall entry": keys.get(entry.lower()),
            "the service": services.get(used["ServiceName"].lower()),
            "the shortcut": links[0] if links else None}


# The calls that make or remove each part of an installation.
PART_CALLS = {"the uninstall entry": r"^advapi32\.Reg\w+ .*\\Uninstall\\",
              "the service": r"^advapi32\.\w*Service\w* ",
              "the shortcut": r"(^ole32\.|^IShellLinkA\.|^IPersistFile\.|\.lnk|Start Menu)"}


def run_account(run, used, trace):
    """One run as the account holds it, its checks included."""
    transcript = run["after"].get("transcript", [])
    started = next((line for line in transcript if line.startswith("process started:")), "")
    m = re.match(rf"process started: {QUOTED} command line {QUOTED}", started)
    events = events_of(transcript, run["machine"])
    used_count = answers_taken(transcript)
    window = next((e for e in events if e["kind"] == "window"), None)
    picture = None
    if window:
        found = pkg.find_file(run["layout"], pkg.PICTURE)
        picture = f"C:\\PACKAGE\\{found}" if found else None
    printed = (run["stdout"] + run["stderr"]).splitlines()
    expected, meaning = pkg.EXIT_MEANING[run["how"]]
    screen = os.path.join(run["machine"], "screen.png")
    account = {
        "name": run["name"], "title": run["title"], "how": run["how"],
        "command": pkg.unquote(m.group(2)) if m else None,
        "where": ("the uninstall entry's command, as the list of removable programs runs it"
                  if run["how"] == "entry" else "in C:\\PACKAGE"),
        "answers_given": run["answers"], "answers_unused": run["answers"][used_count:],
        "window": window, "picture": picture, "events": events,
        "screen": screen if os.path.exists(screen) else None,
        "winsim_said": [line for line in printed if winsims_line(line)],
        "printed": [line for line in printed if not winsims_line(line)],
        "exit_code": run["code"], "expected_exit_code": expected, "exit_meaning": meaning,
        "changes": pkg.changed_lines(run["winsim"], run["before"], run["after"]),
        "machine": run["machine"], "trace": run.get("trace"),
        "checks": [],
    }
    # Each box the program showed is matched with its call in the trace, in
    # order; an error box gets the call that failed before it.
    traced = trace.boxes()
    for event in events:
        if event["kind"] != "box":
            continue
        at = next((i for i, (caption, text, _) in enumerate(traced)
                   if caption == event["caption"] and text == event["text"]), None)
        call = traced.pop(at)[2] if at is not None else None
        event["failure"] = (trace.failed_before(call.number, call.thread)
                            if event["error"] and call else None)
    account["checks"] = job_checks(account, run, used, trace)
    return account


def box_shown(account, caption):
    return any(e["kind"] == "box" and e["caption"] == caption for e in account["events"])


def job_checks(account, run, used, trace):
    """Whether the run did its job: what a person saw, what it left on the
    machine, its exit code."""
    checks = []
    name = account["name"]
    complaints = [line for line in account["winsim_said"] if line.startswith("winsim")]
    said = " ".join(complaints)
    for event in account["events"]:
        if event["kind"] == "error" and event["text"] not in said:
            checks.append(check("the answers fit the run", False, event["text"]))
        if event["kind"] == "box" and event["error"]:
            checks.append(check("no error box", False,
                                f"the box \"{event['caption']}\" says: "
                                f"{event['text'].replace(chr(10), ' ')}", event.get("failure")))
    if name in ("first", "reinstall"):
        what = "the first installation" if name == "first" else "the reinstallation"
        if box_shown(account, "Modem Installed"):
            checks.append(check(f"{what} ends with \"Modem Installed\"", True))
        elif name == "first":
            checks.append(check("the first installation ends with \"Modem Installed\"", False,
                                "the first installation did not end with \"Modem Installed\"; the "
                                "runs that start from its machine follow all the same"))
        else:
            checks.append(check("the reinstallation ends with \"Modem Installed\"", False,
                                "the reinstallation did not end with \"Modem Installed\""))
        have = installed(run["after"], used)
        missing = [part for part, found in have.items() if not found]
        checks.append(check(f"{what} leaves the uninstall entry, the service and the shortcut",
                            not missing,
                            "; ".join(f"{part} is there: {have[part]}" for part in have)
                            if not missing else
                            f"{what} left no {', no '.join(p[4:] for p in missing)} of "
                            f"\"{used['Manufacturer']}\" (service \"{used['ServiceName']}\")",
                            None if not missing else trace.first_failed(PART_CALLS[missing[0]])))
    if name == "second":
        if any(e["kind"] == "dialog" and e["id"] == 130 for e in account["events"]):
            checks.append(check("the second start shows the already-installed dialog", True))
        else:
            checks.append(check("the second start shows the already-installed dialog", False,
                                "the second start did not show the already-installed dialog: "
                                "the program does not find this package's installation"))
        checks.append(check("the second start (Cancel) changes nothing", not account["changes"],
                            "" if not account["changes"] else
                            f"it changed {', '.join(account['changes'])}"))
    if name == "uninstall":
        ran = any(line.startswith("running ") for line in account["winsim_said"])
        before, after = installed(run["before"], used), installed(run["after"], used)
        absent = [part[4:] for part in before if not before[part]]
        if not ran:
            checks.append(check("winsim finds the uninstall entry and runs its command", False,
                                f"there is no uninstall entry to run ({said or 'winsim ran nothing'})"
                                + (f": the installation made no {', no '.join(absent)}"
                                   if absent else "")))
            complaints = []
        else:
            checks.append(check("winsim finds the uninstall entry and runs its command", True))
            if absent:
                checks.append(check("the uninstallation has the installation to remove", False,
                                    f"there was no {', no '.join(absent)} to remove: the "
                                    "installation made none"))
            for part in before:
                if not before[part]:
                    continue
                if after[part]:
                    checks.append(check(f"the uninstallation removes {part}", False,
                                        f"the uninstallation left {part} {after[part]}",
                                        trace.first_failed(PART_CALLS[part])))
                else:
                    checks.append(check(f"the uninstallation removes {part}", True,
                                        f"{before[part]} is gone"))
    code, expected = account["exit_code"], account["expected_exit_code"]
    if code == expected:
        checks.append(check(f"exit code {expected}", True, account["exit_meaning"]))
        if complaints:
            checks.append(check("winsim ran the run", False, f"winsim said: {said}"))
    elif name == "uninstall" and not ran:
        pass  # winsim ran nothing: its exit code is its own, told above
    else:
        why = pkg.WINSIM_EXIT.get(code, f"not the {expected} that "
                                        f"{account['exit_meaning'].split(';')[0]}")
        checks.append(check(f"exit code {expected}", False, f"exit code {code}: {why}"
                            + (f" (winsim said: {said})" if complaints else "")))
    return checks


def left_account(args, runs, run_accounts):
    """What the uninstallation left of the installation, against the machine
    before the first installation, and the verdict: clean only when the
    copied files alone stay and every run did its job."""
    left = pkg.changed_lines(args.winsim, runs["first"]["before"], runs["uninstall"]["after"])
    others = [part for part in left if part != "files"]
    kept = len([line for line in left.get("files", []) if line.startswith("+")])
    failed = [a["title"].split(".")[0] for a in run_accounts
              if any(not c["ok"] for c in a["checks"])]
    if others:
        verdict = "error"
        checks = [check("only the copied files stay", False,
                        f"the uninstallation through the entry left {', '.join(others)} behind "
                        "(the copied files are meant to stay; nothing else is)")]
        text = "not clean"
    elif failed:
        verdict = "not shown"
        checks = []
        which = (f"the runs {', '.join(failed[:-1])} and {failed[-1]} did not do what they should"
                 if len(failed) > 1 else f"the run {failed[0]} did not do what it should")
        text = f"not shown to be clean: {which} (marked ERROR above), so what stays proves nothing"
    else:
        verdict = "clean"
        checks = []
        text = (f"clean. Only the copied files and their folders stay ({kept}), as the "
                "uninstallation means them to; no registry key or value, service or shell link "
                "of the installation is left")
    return {"changes": left, "verdict": verdict, "text": text, "checks": checks}


def checks_account(report):
    """The package checks by section: [{title, items: [{mark, text}]}]."""
    sections = []
    for title, lines in report.sections:
        items = []
        for line in lines:
            mark, text = line[2:10].strip(), line[11:]
            items.append({"mark": mark, "text": text})
        sections.append({"title": title, "items": items})
    return sections


# ------------------------------------------------------------ the Wine part
# What each comparison of a Wine run sets side by side.
COMPARED = {"calls": "the traced build's calls under Wine against winsim's",
            "relay": "installer.exe's own calls (Wine's relay log) against the traced build's",
            "end_state": "the Wine prefix's end state against the winsim machine's"}


def compared(part):
    return COMPARED.get(part, f"the {part.replace('_', ' ')} against winsim's")


WINE_TITLE = ("Under Wine: installer.exe of this package, the four runs (the first installation, "
              "the second start, the reinstallation, the uninstallation through the entry)")


def wait_for_code(path, seconds=3600):
    """The exit status that the Wine runs, made meanwhile, write to path
    once they have ended (every wait of theirs is bounded; so is this)."""
    print("-- waiting for the runs under Wine", file=sys.stderr)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                return int(f.read())
        except (OSError, ValueError):
            time.sleep(0.2)
    return 124


def wine_account(args):
    """The runs under Wine, from the summary the Wine runs write
    (BUILD/wine/summary.json), with their errors as checks; None when Wine
    was not asked for."""
    if getattr(args, "wine_code_file", None):
        args.wine_code = wait_for_code(args.wine_code_file)
    if args.wine_out is None and args.wine_code is None:
        return None
    wine = {"title": WINE_TITLE, "ran": False, "note": "", "runs": [], "checks": [],
            "log": args.wine_log, "out": args.wine_out, "prefixes_kept": False}
    if args.wine_out is None:
        wine["note"] = "not run: Wine is not installed (scripts/install-deps.sh installs it)"
        return wine
    path = os.path.join(args.wine_out, "summary.json")
    summary = None
    try:
        with open(path, encoding="utf-8") as f:
            summary = json.load(f)
    except FileNotFoundError:
        wine["checks"].append(check("the Wine runs leave their summary", False,
                                    f"the Wine runs left no summary ({path}); see their log"))
    except (ValueError, UnicodeDecodeError) as e:
        wine["checks"].append(check("the Wine runs leave their summary", False,
                                    f"{path} is not a summary: {e}"))
    if summary is not None:
        wine["ran"] = True
        wine["prefixes_kept"] = bool(summary.get("prefixes_kept"))
        wine["log"] = summary.get("log") or args.wine_log
        for run in summary.get("runs", []):
            run = dict(run)
            run.setdefault("boxes", [])
            run.setdefault("screenshots", [])
            run.setdefault("checks", [])
            run.setdefault("compare", {})
            problems = [f"{c.get('what', '')}: {c.get('detail', '')}".strip(": ")
                        for c in run["checks"] if not c.get("ok")]
            for part, result in run["compare"].items():
                if not result.get("ok", False):
                    differences = result.get("differences", [])
                    problems.append(f"{compared(part)} differ: "
                                    + ("; ".join(differences[:3]) or "(no differences named)")
                                    + (f" (and {len(differences) - 3} more)"
                                       if len(differences) > 3 else ""))
            code, expected = run.get("exit_code"), run.get("expected_exit_code")
            if code != expected:
                problems.append(f"exit code {code}, not {expected}")
            run["passed"] = bool(run.get("passed")) and not problems
            if not run["passed"]:
                title = run.get("title", run.get("run"))
                wine["checks"].append(check(f"the Wine run \"{title}\" passes", False,
                                            f"the Wine run \"{title}\" did not pass"
                                            + (": " + "; ".join(problems) if problems else "")))
            wine["runs"].append(run)
        if not wine["runs"]:
            wine["checks"].append(check("the Wine runs ran", False,
                                        f"the summary {path} names no run"))
    if args.wine_code not in (None, 0):
        wine["checks"].append(check("the Wine runs end well", False,
                                    f"the Wine run failed (exit status {args.wine_code}; its log: "
                                    f"{args.wine_log}; its output: {args.wine_out})"))
    return wine


# ------------------------------------------------------------ the failures
FAULTS_TITLE = ("What a failure looks like: the first installation with each of its calls failed "
                "in turn")


def failed_call(trace, fault):
    """The call of TRACE that the switch failed (FAULT, dll.Function#K: the
    K-th call of the function), as the account holds a failure."""
    function, k = fault.split(":")[0].split("#")
    found = [c for c in sorted(trace.calls, key=lambda c: c.number) if c.name == function]
    if len(found) < int(k):
        return None
    return trace.failure(found[int(k) - 1])


def shot_of(events):
    """The screenshot an outcome is shown by: its first error box's, else
    its last box's or dialog's; (event, path) or (None, None)."""
    shown = [e for e in events if e["kind"] in ("box", "dialog") and e["screenshots"]]
    errors = [e for e in shown if e.get("error")]
    event = errors[0] if errors else (shown[-1] if shown else None)
    return (event, event["screenshots"][0]) if event else (None, None)


def faults_account(args, used, table, messages):
    """The first installation's runs with each of its calls failed in turn
    (tools/fault_sweep.py's package_sweep, on copies of the first run's
    starting machine with the machine's own clock, answered as the first
    run is), each run checked as the sweep checks its runs, grouped by what
    the user saw and what stayed on the machine; None when not asked for."""
    if not getattr(args, "faults", False):
        return None
    keep = os.path.join(os.path.abspath(args.build), "faults")
    shutil.rmtree(keep, ignore_errors=True)
    os.makedirs(keep)
    answers = pkg.with_screenshots(pkg.REHEARSAL_RUNS[0][3])
    jobs = getattr(args, "jobs", None) or 2
    faults = {"title": FAULTS_TITLE, "answers": answers, "jobs": jobs,
              "call": getattr(args, "call", None), "runs": 0, "seconds": 0.0,
              "outcomes": [], "checks": [], "kept": keep}
    scratch = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="rehearse-faults.", dir=scratch)
    began = time.monotonic()
    try:
        start = os.path.join(work, "start")
        pkg.first_machine(args, start, "--virtual-clock")
        before = pkg.winsim_json(args.winsim, start)

        def look(machine, trace, fault):
            # What the report shows of a run, taken before its machine goes:
            # the events, its screenshot (copied out), its end state.
            with open(os.path.join(machine, "transcript.log"), encoding="utf-8",
                      errors="replace") as f:
                transcript = f.read().splitlines()
            events = events_of(transcript, machine)
            event, path = shot_of(events)
            copy = None
            if path and os.path.isfile(path):
                copy = os.path.join(keep, os.path.basename(machine) + ".png")
                shutil.copyfile(path, copy)
            failure = failed_call(Trace(trace, table, messages), fault) if fault else None
            return {"events": events, "screenshot": copy,
                    "shot_of": event["caption"] if event else None,
                    "failure": failure, "after": pkg.winsim_json(args.winsim, machine)}
        clean, runs = fault_sweep.package_sweep(args.winsim, used, args.layout, start,
                                                ",".join(answers), work, jobs, faults["call"],
                                                look)
    except SystemExit as e:
        faults["checks"].append(check("the runs with a call failed can be made", False,
                                      f"the runs with a call failed were not made: {e}"))
        return faults
    finally:
        shutil.rmtree(work, ignore_errors=True)
    faults["seconds"] = time.monotonic() - began
    faults["runs"] = len(runs)
    # The outcomes, in the order of the first call that leads to each, the
    # one the user cannot tell from a run with nothing failed last. What a
    # run's process left open goes with the process: it is no part of what
    # the user sees or of what stays (and what the program does not keep
    # open on purpose is the run's error).
    def seen_by_user(outcome):
        return tuple(line for line in outcome if not line.startswith("left "))

    def stays(outcome):
        # The whole account of the program's places, as the sweep gives it.
        return [x for x in outcome if not re.match(r"(exit|box|dialog|panel|state|left) ", x)]
    groups = {}
    for run in runs:
        groups.setdefault(seen_by_user(run["outcome"]), []).append(run)
    kept = set()
    order = sorted(groups.items(), key=lambda item: item[0] == seen_by_user(clean["outcome"]))
    for number, (lines, members) in enumerate(order, 1):
        seen = members[0]["seen"] or {}
        kept.add(seen.get("screenshot"))
        code = next((int(x.split()[1]) for x in lines if re.match(r"exit -?\d+$", x)), None)
        outcome = {
            "number": number, "lines": list(lines),
            "same_as_clean": lines == seen_by_user(clean["outcome"]),
            "events": [e for e in seen.get("events", []) if e["kind"] != "screenshot"],
            "exit_code": code, "screenshot": seen.get("screenshot"),
            "shot_of": seen.get("shot_of"),
            "state": [x[len("state "):] for x in lines if x.startswith("state ")],
            "stays": stays(lines),
            # What of it an installation with nothing failed does not leave.
            "stays_otherwise": [x for x in stays(lines) if x not in stays(clean["outcome"])],
            "changes": pkg.changed_lines(args.winsim, before, seen["after"]) if seen else {},
            "calls": [],
        }
        for run in members:
            failure = (run["seen"] or {}).get("failure")
            outcome["calls"].append({"call": run["call"], "failure": failure,
                                     "problems": run["problems"]})
            if run["problems"]:
                faults["checks"].append(check(
                    f"the run with {run['call']} failed ends as a run should", False,
                    f"with {run['call']} failed"
                    + (f" ({failure_text(failure)})" if failure else "")
                    + ": " + "; ".join(run["problems"]), failure))
        faults["outcomes"].append(outcome)
    # One picture an outcome stays.
    for name in os.listdir(keep):
        if os.path.join(keep, name) not in kept:
            os.remove(os.path.join(keep, name))
    return faults


# ------------------------------------------------------------ the account
def account(args):
    """The rehearsal's runs on winsim, then everything the report says, as
    one dict."""
    package = os.path.abspath(args.dir)
    names, _ = pkg.read_description(package)
    used = pkg.effective_names(names, args.layout)
    machines = os.path.join(os.path.abspath(args.build), "machines")
    shutil.rmtree(machines, ignore_errors=True)
    os.makedirs(machines)
    table, messages = calls.read(TABLE), system_messages()
    # The first installation makes the machine the other three start from;
    # those three are independent of one another and run at once.
    runs = {}

    def one(run):
        print(f"-- run: {run[1]}", file=sys.stderr)
        runs[run[0]] = pkg.run_once(args, names, run, machines)
    first, *others = pkg.REHEARSAL_RUNS
    one(first)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(others)) as pool:
        list(pool.map(one, others))
    accounts = [run_account(runs[run[0]], used, Trace(runs[run[0]].get("trace"), table, messages))
                for run in pkg.REHEARSAL_RUNS]
    checks = pkg.package_checks(package, args.layout, args.picture_check)
    return counted({
        "package": package, "build": os.path.abspath(args.build),
        "setup": os.path.join(args.layout, names["SetupProgram"]),
        "names": used, "runs": accounts, "left": left_account(args, runs, accounts),
        "package_checks": checks_account(checks),
        "wine": wine_account(args),
        "faults": faults_account(args, used, table, messages),
    }, checks)


def counted(model, checks):
    """MODEL with its counts, its summary line and the paths of its pages:
    every check that failed is an error, the package checks' warnings the
    warnings."""
    errors = [c for a in model["runs"] for c in a["checks"] if not c["ok"]] + \
        [c for c in (model["left"] or {}).get("checks", []) if not c["ok"]] + \
        [c for c in (model["wine"] or {}).get("checks", []) if not c["ok"]] + \
        [c for c in (model.get("faults") or {}).get("checks", []) if not c["ok"]]
    model["errors"] = len(errors) + checks.errors
    model["warnings"] = checks.warnings
    model["summary"] = (f"Rehearsal: {pkg.count_text(model['errors'], model['warnings'])}"
                        + (" (marked ERROR above)." if model["errors"] else "."))
    model["pages"] = {"html": os.path.join(model["build"], "report.html"),
                      "json": os.path.join(model["build"], "report.json"),
                      "png": os.path.join(model["build"], "report.png")}
    return model


def checks_only(args):
    """The account of a rehearsal whose build stopped at the package checks:
    the checks alone, no run."""
    package = os.path.abspath(args.dir)
    layout = args.layout if args.layout and os.path.isdir(args.layout) else None
    checks = pkg.package_checks(package, layout, args.picture_check)
    return counted({"package": package, "build": os.path.abspath(args.build), "setup": None,
                    "names": {}, "runs": [], "left": None,
                    "package_checks": checks_account(checks), "wine": None, "faults": None},
                   checks)


# ------------------------------------------------------------ the text view
def mark_line(c, indent="  "):
    mark = "ok" if c["ok"] else "ERROR"
    text = c["detail"] if not c["ok"] and c["detail"] else c["what"]
    out = [f"{indent}{mark:<8} {text}"]
    if c.get("failure"):
        out.append(f"{indent}{'':<8}   the call that failed: {failure_text(c['failure'])}")
    return out


def event_lines(event):
    kind = event["kind"]
    if kind == "window":
        return [f"  window  \"{event['title']}\" (class {event['class']}), the background window"]
    if kind in ("box", "dialog"):
        if kind == "box":
            text = event["text"].replace("\n", "\n" + " " * 8)
            out = [f"  box     \"{event['caption']}\" (type {event['type']}):", f"        {text}"]
        else:
            out = [f"  dialog  \"{event['caption']}\" ({event['id']})"]
        out += [f"    screenshot: {path}" for path in event["screenshots"]]
        out += [f"    ignored: {answer}" for answer in event["ignored"]]
        if event["answer"] is not None:
            out.append(f"    answer: {event['answer']}")
        if event["result"] is not None:
            out.append(f"    result: {event['result']}")
        if event.get("failure"):
            out.append(f"    the call that failed: {failure_text(event['failure'])}")
        return out
    if kind == "screenshot":
        return [f"    screenshot: {event['path']}"]
    if kind == "control panel":
        return ["  control panel " + (f"opened: {event['command']}" if event["action"] == "opened"
                                      else "closed")]
    if kind == "program":
        detail = f" {event['detail']}" if event["detail"] else ""
        return [f"  program {event['action']}: {event['program']}{detail}"]
    return [f"  {event['text']}"]


def changes_lines(changes, indent):
    out = []
    for part, lines in changes.items():
        out.append(f"{indent}{part}:")
        out += [f"{indent}  {line}" for line in lines]
    return out or [f"{indent}nothing"]


def outcome_heading(outcome):
    """An outcome in a few words: its first error box, else what it ended with."""
    errors = [e for e in outcome["events"] if e["kind"] == "box" and e["error"]]
    if outcome["same_as_clean"]:
        return "as with nothing failed"
    if errors:
        return f"\"{errors[0]['caption']}\": {errors[0]['text']}".replace("\n", " ")
    boxes = [e for e in outcome["events"] if e["kind"] == "box"]
    if boxes:
        return f"no error box; it ends with \"{boxes[-1]['caption']}\""
    return "nothing is shown"


def seen_line(event):
    """One thing a run showed, in a line."""
    if event["kind"] == "box":
        return (f"box \"{event['caption']}\" ({event['type']}): "
                f"{event['text'].replace(chr(10), ' / ')} -- answer {event['answer'] or '(none)'}"
                f", result {event['result'] or '(none)'}")
    if event["kind"] == "dialog":
        return (f"dialog \"{event['caption']}\" ({event['id']}) -- answer "
                f"{event['answer'] or '(none)'}, result {event['result'] or '(none)'}")
    return event_lines(event)[0].strip()


def faults_lines(faults):
    """The failures part of the text report."""
    out = [f"== {faults['title']}"]
    out.append(f"  {faults['runs']} runs, each on a fresh copy of the first run's starting machine "
               f"(on the machine's own clock), answered as it is "
               f"({','.join(faults['answers'])}), {faults['jobs']} at once: "
               f"{faults['seconds']:.1f} s" + (f"; only the calls matching {faults['call']}"
                                               if faults["call"] else ""))
    out.append(f"  {len(faults['outcomes'])} outcomes, by what the user sees and what stays on "
               f"the machine; their screenshots: {faults['kept']}")
    for outcome in faults["outcomes"]:
        calls = outcome["calls"]
        out.append(f"  -- outcome {outcome['number']} ({len(calls)} failed call"
                   f"{'' if len(calls) == 1 else 's'}): {outcome_heading(outcome)}")
        out += ["      " + seen_line(event) for event in outcome["events"]]
        out.append(f"      exit code: {outcome['exit_code']}")
        if outcome["screenshot"]:
            out.append(f"      screenshot of \"{outcome['shot_of']}\": {outcome['screenshot']}")
        out.append("      what stays: " + "; ".join(outcome["state"]))
        out += ["        " + line for line in outcome["stays"]]
        out.append("      the calls failed:")
        for c in calls:
            out.append(f"        {'ok' if not c['problems'] else 'ERROR':<8} {c['call']}"
                       + (f": {failure_text(c['failure'])}".replace("\n", " / ")
                          if c["failure"] else "")
                       + (f" -- {'; '.join(c['problems'])}" if c["problems"] else ""))
    # A run's error is marked at its call above; what is not a run's, here.
    for c in faults["checks"]:
        if not c["what"].startswith("the run with "):
            out += mark_line(c)
    return out


def text_view(model):
    """The text report, in UTF-8."""
    out = []
    for run in model["runs"]:
        out.append(f"== {run['title']}")
        if run["command"]:
            out.append(f"  started: {run['command']} ({run['where']})")
        out.append(f"  answers given (WINSIM_ANSWERS): {','.join(run['answers_given'])}")
        if run["answers_unused"]:
            out.append(f"  answers not used: {','.join(run['answers_unused'])}")
        if run["window"]:
            out.append(f"  background picture: {run['picture']} (see the package checks)"
                       if run["picture"] else
                       f"  background picture: none (the package has no {pkg.PICTURE})")
        out.append("  shown and answered:")
        shown = [part for event in run["events"] for line in event_lines(event)
                 for part in line.split("\n")]
        out += ["  " + line for line in shown or ["  (nothing was shown)"]]
        if run["screen"]:
            out.append(f"  the screen as the run left it: {run['screen']}")
        if run["winsim_said"]:
            out.append("  winsim said:")
            out += ["    " + line for line in run["winsim_said"]]
        out.append("  the program printed: " + ("" if run["printed"] else "nothing"))
        out += ["    " + line for line in run["printed"]]
        code = run["exit_code"]
        out.append(f"  exit code: {code}" + (f" ({run['exit_meaning']})"
                                              if code == run["expected_exit_code"] else ""))
        out.append("  what changed on the machine:")
        out += changes_lines(run["changes"], "    ")
        out.append("  checks of the run:")
        for c in run["checks"]:
            out += mark_line(c, "    ")
        out.append("")

    left = model["left"]
    if left is not None:
        out.append("== Left on the machine after the uninstallation (against the machine before "
                   "the first installation)")
        out += changes_lines(left["changes"], "  ")
        for c in left["checks"]:
            out += mark_line(c)
        out.append(f"  verdict: {left['text']}")
        out.append("")

    faults = model.get("faults")
    if faults is not None:
        out += faults_lines(faults)
        out.append("")

    out.append(f"== Package checks of {model['package']} "
               + ("(the build ran them too)" if left is not None else "(the build ran them)"))
    for section in model["package_checks"]:
        if section["title"]:
            out += ["", section["title"]]
        out += [f"  {item['mark']:<8} {item['text']}" for item in section["items"]]

    wine = model["wine"]
    if wine is not None:
        out += ["", f"== {wine['title']}"]
        if wine["note"]:
            out.append(f"  {wine['note']}")
        for run in wine["runs"]:
            out.append(f"  {run.get('title', run.get('run'))}: "
                       + ("passed" if run["passed"] else "FAILED"))
            for box in run["boxes"]:
                text = str(box.get("text", "")).replace("\n", " / ")
                out.append(f"    box \"{box.get('caption')}\" (type {box.get('type')}): {text}")
                out.append(f"      answer: {box.get('answer')}"
                           + (f"; screenshot: {box['screenshot']}" if box.get("screenshot") else ""))
            out.append(f"    exit code: {run.get('exit_code')} (expected "
                       f"{run.get('expected_exit_code')})")
            for c in run["checks"]:
                out.append(f"    {'ok' if c.get('ok') else 'FAIL':<8} {c.get('what', '')}"
                           + (f": {c['detail']}" if c.get("detail") else ""))
            for part, result in run["compare"].items():
                differences = result.get("differences", [])
                out.append(f"    {'ok' if result.get('ok') else 'FAIL':<8} {compared(part)}"
                           + (f": {len(differences)} difference"
                              f"{'' if len(differences) == 1 else 's'}" if differences else ""))
                out += [f"               {d}" for d in differences[:10]]
        for c in wine["checks"]:
            out += mark_line(c)
        if wine["ran"]:
            out.append(f"  the Wine log: {wine['log']}"
                       + ("; the Wine prefixes are kept in " + os.path.join(wine["out"], "prefixes")
                          if wine["prefixes_kept"] else ""))

    out.append("")
    out.append(f"The report as a page: {model['pages']['html']}")
    if model["pages"].get("drawn"):
        out.append(f"  {model['pages']['drawn']}")
    out.append("")
    out.append(model["summary"])
    return "\n".join(out) + "\n"


# ------------------------------------------------------------ the page
STYLE = """
body{font:15px/1.45 "Liberation Sans",Arial,sans-serif;margin:0;background:#f4f4f1;color:#1c1c1c}
main{max-width:1180px;margin:0 auto;padding:16px 24px 48px}
h1{font-size:22px;margin:8px 0} h2{font-size:19px;margin:28px 0 8px;border-bottom:2px solid #c9c9c0}
h3{font-size:16px;margin:16px 0 6px}
.verdict{padding:14px 18px;border-radius:6px;font-size:20px;font-weight:bold;margin:12px 0}
.good{background:#d9f2dc;border:2px solid #2e7d32} .bad{background:#fbe0de;border:2px solid #c62828}
.meta{color:#555;font-size:13px} code,.mono{font-family:"Liberation Mono",monospace;font-size:13px}
.shot{display:grid;grid-template-columns:minmax(0,640px) 1fr;gap:16px;background:#fff;
 border:1px solid #d4d4cc;border-radius:6px;padding:12px;margin:10px 0}
.shot.error{border:2px solid #c62828;background:#fff6f5}
.shot img{width:100%;height:auto;border:1px solid #999}
.plain{background:#fff;border:1px solid #d4d4cc;border-radius:6px;padding:8px 12px;margin:8px 0}
.boxtext{white-space:pre-wrap;background:#ecece6;padding:6px 10px;border-radius:4px;margin:6px 0}
table{border-collapse:collapse;width:100%;background:#fff;margin:6px 0 12px;font-size:13px}
th,td{border:1px solid #d4d4cc;padding:3px 6px;text-align:left;vertical-align:top;word-break:break-word}
th{background:#e9e9e2} td:first-child,th:first-child{white-space:nowrap;width:1%}
.shot.small{grid-template-columns:minmax(0,320px) 1fr}
td.add{color:#1b5e20} td.del{color:#b71c1c} td.chg{color:#8a5a00}
.mark{font-weight:bold;white-space:nowrap} .m-ok{color:#2e7d32} .m-ERROR,.m-FAIL{color:#c62828}
.m-warning{color:#a86200} .m-note{color:#455a64}
.failure{background:#fff;border-left:5px solid #c62828;padding:6px 10px;margin:6px 0}
ul.errors li{margin:4px 0}
.boxtext.err{border-left:5px solid #c62828} table.faults{table-layout:fixed}
table.faults td{white-space:normal} .stays{font-size:12px;margin:4px 0}
.stays .add{color:#1b5e20;font-weight:bold} .stays .same{color:#555}
ul.calls{margin:4px 0;padding-left:18px;font-size:13px}
"""


def esc(text):
    return html.escape(str(text), quote=True)


class Pictures:
    """The pictures of the page as data: URIs, each file read once."""

    def __init__(self):
        self.uris = {}

    def img(self, path, alt):
        if not path or not os.path.isfile(path):
            return f"<p class=meta>(no picture: {esc(path or 'none taken')})</p>"
        if path not in self.uris:
            with open(path, "rb") as f:
                self.uris[path] = "data:image/png;base64," + base64.b64encode(f.read()).decode()
        return f'<img src="{self.uris[path]}" alt="{esc(alt)}" title="{esc(path)}">'


def failure_html(failure):
    if not failure:
        return ""
    return (f'<div class=failure><b>The call that failed:</b> {esc(failure_text(failure))}'
            f'<br><code>{esc(call_text(failure))}</code></div>')


def checks_html(checks):
    rows = []
    for c in checks:
        mark = "ok" if c["ok"] else "ERROR"
        rows.append(f"<tr><td class='mark m-{mark}'>{mark}</td><td>{esc(c['what'])}"
                    + (f"<br><span class=meta>{esc(c['detail'])}</span>" if c["detail"] else "")
                    + failure_html(c.get("failure")) + "</td></tr>")
    return "<table><tr><th>mark</th><th>check</th></tr>" + "".join(rows) + "</table>"


CHANGE_KINDS = {"+": ("added", "add"), "-": ("removed", "del"), "~": ("changed", "chg")}


def changes_html(changes):
    if not changes:
        return "<p>nothing</p>"
    out = []
    for part, lines in changes.items():
        rows = []
        for line in lines:
            sign, rest = line[:1], line[2:]
            what, css = CHANGE_KINDS.get(sign, ("", ""))
            item, value = rest, ""
            if sign == "+" and " = " in rest:
                item, value = rest.split(" = ", 1)
            elif sign == "~" and ": " in rest:
                item, value = rest.split(": ", 1)
            rows.append(f"<tr><td class={css}>{what}</td><td class=mono>{esc(item)}</td>"
                        f"<td class=mono>{esc(value)}</td></tr>")
        out.append(f"<h3>{esc(part)}</h3><table><tr><th>change</th><th>item</th><th>value</th></tr>"
                   + "".join(rows) + "</table>")
    return "".join(out)


def shown_html(event, pictures):
    kind = event["kind"]
    if kind in ("box", "dialog"):
        title = (f"box “{event['caption']}” (type {event['type']})" if kind == "box"
                 else f"dialog “{event['caption']}” ({event['id']})")
        body = [f"<h3>{esc(title)}</h3>"]
        if kind == "box":
            body.append(f"<div class=boxtext>{esc(event['text'])}</div>")
        for answer in event["ignored"]:
            body.append(f"<div>ignored: <b>{esc(answer)}</b></div>")
        body.append(f"<div>answer: <b>{esc(event['answer'] or '(none)')}</b></div>")
        body.append(f"<div>result: <b>{esc(event['result'] or '(none)')}</b></div>")
        body.append(failure_html(event.get("failure")))
        shots = "".join(pictures.img(p, f"screenshot of {title}") for p in event["screenshots"])
        css = "shot error" if event.get("error") else "shot"
        return f"<div class='{css}'><div>{shots or '<p class=meta>(no screenshot)</p>'}</div>" \
               f"<div>{''.join(body)}</div></div>"
    return f"<div class=plain>{esc(event_lines(event)[0].strip())}</div>"


def wine_html(wine, pictures):
    out = [f"<h2 id=wine>{esc(wine['title'])}</h2>"]
    if wine["note"]:
        out.append(f"<p>{esc(wine['note'])}</p>")
    for run in wine["runs"]:
        passed = "passed" if run["passed"] else "FAILED"
        out.append(f"<h3>{esc(run.get('title', run.get('run')))}: "
                   f"<span class='mark m-{'ok' if run['passed'] else 'FAIL'}'>{passed}</span></h3>")
        shown = set()
        for box in run["boxes"]:
            shot = box.get("screenshot")
            shown.add(shot)
            out.append(f"<div class=shot><div>{pictures.img(shot, 'screenshot under Wine')}</div>"
                       f"<div><h3>{esc('box “%s” (type %s)' % (box.get('caption'), box.get('type')))}"
                       f"</h3><div class=boxtext>{esc(box.get('text', ''))}</div>"
                       f"<div>answer: <b>{esc(box.get('answer'))}</b></div></div></div>")
        for shot in run["screenshots"]:
            if shot not in shown:
                out.append(f"<div class=shot><div>{pictures.img(shot, 'screenshot under Wine')}"
                           f"</div><div class=meta>{esc(shot)}</div></div>")
        out.append(f"<p>exit code {esc(run.get('exit_code'))} (expected "
                   f"{esc(run.get('expected_exit_code'))})</p>")
        rows = [{"what": c.get("what", ""), "ok": bool(c.get("ok")), "detail": c.get("detail", "")}
                for c in run["checks"]]
        rows += [{"what": compared(part),
                  "ok": bool(result.get("ok")),
                  "detail": "; ".join(result.get("differences", []))}
                 for part, result in run["compare"].items()]
        out.append(checks_html(rows))
    if wine["checks"]:
        out.append(checks_html(wine["checks"]))
    if wine["ran"]:
        out.append(f"<p class=meta>the Wine log: {esc(wine['log'])}</p>")
    return "".join(out)


def faults_html(faults, pictures):
    """The failures part of the page: a table of the outcomes, then each
    outcome beside its picture with what the user saw, what stays and the
    calls that lead to it."""
    out = [f"<h2 id=faults>{esc(faults['title'])}</h2>",
           f"<p>{faults['runs']} runs, each on a fresh copy of the first run's starting machine "
           f"(on the machine's own clock), answered as it is (<code>{esc(','.join(faults['answers']))}"
           f"</code>), {faults['jobs']} at once, in {faults['seconds']:.1f} s"
           + (f"; only the calls matching <code>{esc(faults['call'])}</code>" if faults["call"] else "")
           + f". {len(faults['outcomes'])} outcomes, by what the user sees and what stays on the "
           "machine.</p>"]
    others = [c for c in faults["checks"] if not c["what"].startswith("the run with ")]
    if others:
        out.append(checks_html(others))
    if not faults["outcomes"]:
        return "".join(out)

    def call_html(c):
        said = failure_text(c["failure"]) if c["failure"] else ""
        return ("<span class='mark m-ERROR'>ERROR</span> " if c["problems"] else "") + \
            f"<code title='{esc(said)}'>{esc(c['call'])}</code>"
    out.append("<table class=faults><colgroup><col style='width:7%'><col style='width:31%'>"
               "<col style='width:6%'><col style='width:22%'><col style='width:34%'></colgroup>"
               "<tr><th>outcome</th><th>what the user sees</th><th>exit code</th>"
               "<th>what stays</th><th>the calls failed</th></tr>")
    for outcome in faults["outcomes"]:
        calls = outcome["calls"]
        out.append(f"<tr><td><a href='#fault-{outcome['number']}'>{outcome['number']}</a></td>"
                   f"<td>{esc(outcome_heading(outcome))}</td><td>{esc(outcome['exit_code'])}</td>"
                   f"<td>{esc('; '.join(outcome['state']))}</td>"
                   f"<td>{len(calls)}: {', '.join(call_html(c) for c in calls)}</td></tr>")
    out.append("</table>")
    for outcome in faults["outcomes"]:
        body = [f"<h3>{esc(outcome_heading(outcome))}</h3>"]
        for event in outcome["events"]:
            if event["kind"] == "box":
                css = "boxtext err" if event["error"] else "boxtext"
                body.append(f"<div class='{css}'><b>{esc(event['caption'])}</b> "
                            f"<span class=meta>({esc(event['type'])})</span><br>{esc(event['text'])}"
                            f"<br><span class=meta>answer {esc(event['answer'] or '(none)')}, "
                            f"result {esc(event['result'] or '(none)')}</span></div>")
            else:
                body.append(f"<div class=meta>{esc(seen_line(event))}</div>")
        body.append(f"<div>exit code <b>{esc(outcome['exit_code'])}</b></div>")
        body.append(f"<div>what stays: <b>{esc('; '.join(outcome['state']))}</b></div>")
        body.append("<div class='mono stays'>" + "".join(
            f"<div class={'add' if x in outcome['stays_otherwise'] else 'same'}>{esc(x)}</div>"
            for x in outcome["stays"]) + "</div>")
        if outcome["stays_otherwise"]:
            body.append("<div class=meta>(in green: what an installation with nothing failed "
                        "does not leave)</div>")
        body.append("<details><summary>every change on the machine</summary>"
                    f"{changes_html(outcome['changes'])}</details>")
        body.append(f"<div>the calls failed ({len(outcome['calls'])}):</div><ul class=calls>")
        for c in outcome["calls"]:
            body.append(f"<li>{call_html(c)}"
                        + (f" <span class=meta>{esc(failure_text(c['failure']))}</span>"
                           if c["failure"] else "")
                        + (f"<br><b>{esc('; '.join(c['problems']))}</b>" if c["problems"] else "")
                        + "</li>")
        body.append("</ul>")
        shot = (pictures.img(outcome["screenshot"], f"screenshot of {outcome['shot_of']}")
                + f"<div class=meta>the screen with “{esc(outcome['shot_of'])}”</div>"
                if outcome["screenshot"] else "<p class=meta>(no box to show)</p>")
        css = "shot error" if any(c["problems"] for c in outcome["calls"]) else "shot"
        out.append(f"<h3 id='fault-{outcome['number']}'>Outcome {outcome['number']}</h3>"
                   f"<div class='{css}'><div>{shot}</div><div>{''.join(body)}</div></div>")
    return "".join(out)


def overview_html(model):
    """A row for each part of the rehearsal, with its outcome, leading to
    its detail further down the page."""
    def row(anchor, title, failed, said):
        mark = "ERROR" if failed else "ok"
        return (f"<tr><td class='mark m-{mark}'>{mark}</td><td><a href='#{anchor}'>{esc(title)}"
                f"</a></td><td>{esc(said)}</td></tr>")
    rows = []
    for run in model["runs"]:
        failed = [c for c in run["checks"] if not c["ok"]]
        shown = sum(1 for e in run["events"] if e["kind"] in ("box", "dialog"))
        rows.append(row(f"run-{run['name']}", run["title"], failed,
                        f"boxes and dialogs shown: {shown}; exit code {run['exit_code']}"
                        + (f"; {len(failed)} error{'s' if len(failed) != 1 else ''}" if failed
                           else "; did its job")))
    if model["left"] is not None:
        rows.append(row("left", "What the uninstallation left", model["left"]["verdict"] != "clean",
                        f"verdict: {model['left']['verdict']}"))
    faults = model.get("faults")
    if faults is not None:
        failed = [c for c in faults["checks"] if not c["ok"]]
        rows.append(row("faults", "What a failure looks like", failed,
                        f"{faults['runs']} runs with a call failed, {len(faults['outcomes'])} "
                        f"outcomes" + (f"; {len(failed)} error{'s' if len(failed) != 1 else ''}"
                                       if failed else "")))
    marks = [i["mark"] for s in model["package_checks"] for i in s["items"]]
    rows.append(row("checks", "Package checks", "ERROR" in marks,
                    f"{marks.count('ERROR')} errors, {marks.count('warning')} warnings, "
                    f"{marks.count('ok')} ok"))
    wine = model["wine"]
    if wine is not None:
        failed = [c for c in wine["checks"] if not c["ok"]]
        rows.append(row("wine", "Under Wine", failed,
                        wine["note"] or f"{sum(r['passed'] for r in wine['runs'])} of "
                                        f"{len(wine['runs'])} runs passed"))
    return ("<table><tr><th>mark</th><th>part</th><th>outcome</th></tr>" + "".join(rows)
            + "</table>")


def html_view(model):
    """The report as one page that needs nothing beside it."""
    pictures = Pictures()
    good = model["errors"] == 0
    errors = []
    for run in model["runs"]:
        errors += [(run["title"], c) for c in run["checks"] if not c["ok"]]
    errors += [("What the uninstallation left", c) for c in (model["left"] or {}).get("checks", [])]
    errors += [("Package checks", {"detail": item["text"], "failure": None})
               for s in model["package_checks"] for item in s["items"] if item["mark"] == "ERROR"]
    errors += [("Under Wine", c) for c in (model["wine"] or {}).get("checks", []) if not c["ok"]]
    errors += [("What a failure looks like", c)
               for c in (model.get("faults") or {}).get("checks", []) if not c["ok"]]
    out = ["<!DOCTYPE html><html lang=en><head><meta charset=utf-8>",
           f"<title>Rehearsal of {esc(os.path.basename(model['package']))}</title>",
           f"<style>{STYLE}</style></head><body><main>",
           f"<h1>Rehearsal of the package {esc(model['package'])}</h1>",
           f"<div id=verdict class='verdict {'good' if good else 'bad'}'>{esc(model['summary'])}</div>",
           (f"<p>What the uninstallation left: <b>verdict: {esc(model['left']['text'])}</b></p>"
            if model["left"] else "<p><b>The build stopped at the package checks: the runs wait "
                                  "until they pass.</b></p>")]
    out.append(overview_html(model))
    if errors:
        out.append("<h2>The errors</h2><ul class=errors>")
        for where, c in errors:
            out.append(f"<li><b>{esc(where)}:</b> {esc(c['detail'] or c.get('what', ''))}"
                       + failure_html(c.get("failure")) + "</li>")
        out.append("</ul>")
    if model["runs"]:
        out.append(f"<p class=meta>The setup program rehearsed: {esc(model['setup'])} (the host "
                   f"build, on simulated NT 4.0 machines); the machines are in "
                   f"{esc(os.path.join(model['build'], 'machines'))}.</p>")
    for run in model["runs"]:
        out.append(f"<h2 id='run-{esc(run['name'])}'>{esc(run['title'])}</h2><div class=plain>")
        if run["command"]:
            out.append(f"<div>started: <code>{esc(run['command'])}</code> ({esc(run['where'])})</div>")
        out.append(f"<div>answers given (WINSIM_ANSWERS): <code>{esc(','.join(run['answers_given']))}"
                   "</code></div>")
        if run["answers_unused"]:
            out.append(f"<div>answers not used: <code>{esc(','.join(run['answers_unused']))}</code></div>")
        if run["window"]:
            out.append(f"<div>background picture: {esc(run['picture'] or 'none')}</div>")
        code = run["exit_code"]
        out.append(f"<div>exit code: <b>{code}</b>"
                   + (f" ({esc(run['exit_meaning'])})" if code == run["expected_exit_code"] else
                      f" (expected {run['expected_exit_code']})") + "</div>")
        if run["winsim_said"]:
            out.append("<div>winsim said: <code>" + "<br>".join(esc(x) for x in run["winsim_said"])
                       + "</code></div>")
        if run["printed"]:
            out.append("<div>the program printed: <code>" + "<br>".join(esc(x) for x in run["printed"])
                       + "</code></div>")
        out.append("</div>")
        # The boxes and dialogs beside their pictures; what comes between
        # them (the window, the control panels, the programs) as lines.
        plain = []
        for event in run["events"] + [None]:
            if event is not None and event["kind"] not in ("box", "dialog"):
                plain.append(f"<div>{esc(event_lines(event)[0].strip())}</div>")
                continue
            if plain:
                out.append("<div class=plain>" + "".join(plain) + "</div>")
                plain = []
            if event is not None:
                out.append(shown_html(event, pictures))
        if not run["events"]:
            out.append("<p>(nothing was shown)</p>")
        if run["screen"]:
            out.append(f"<div class='shot small'><div>{pictures.img(run['screen'], 'the screen at the end')}"
                       "</div><div>the screen as the run left it</div></div>")
        out.append("<h3>Checks of the run</h3>" + checks_html(run["checks"]))
        out.append("<h3>What changed on the machine</h3>" + changes_html(run["changes"]))
    left = model["left"]
    if left is not None:
        out.append("<h2 id=left>Left on the machine after the uninstallation</h2>"
                   "<p class=meta>against the machine before the first installation</p>"
                   + changes_html(left["changes"])
                   + (checks_html(left["checks"]) if left["checks"] else "")
                   + f"<p><b>verdict: {esc(left['text'])}</b></p>")
    if model.get("faults") is not None:
        out.append(faults_html(model["faults"], pictures))
    out.append(f"<h2 id=checks>Package checks of {esc(model['package'])}</h2>")
    for section in model["package_checks"]:
        if section["title"]:
            out.append(f"<h3>{esc(section['title'])}</h3>")
        out.append("<table><tr><th>mark</th><th>check</th></tr>" + "".join(
            f"<tr><td class='mark m-{esc(i['mark'])}'>{esc(i['mark'])}</td><td>{esc(i['text'])}</td></tr>"
            for i in section["items"]) + "</table>")
    if model["wine"] is not None:
        out.append(wine_html(model["wine"], pictures))
    out.append(f"<p class=meta>The same account as text is the rehearsal's report; as data, "
               f"{esc(model['pages']['json'])}.</p></main></body></html>")
    return "\n".join(out) + "\n"


PAGE_CHECK = os.path.join(ROOT, "tools", "browser", "page_check.mjs")


def draw_page(model):
    """The page as headless Chromium draws it (report.png), by the page
    check, which also holds the page to its promises (no error, every
    picture decoded, the verdict the text's); what it found, in a line."""
    driver = os.path.join(ROOT, "tools", "browser", "node_modules", "playwright-core")
    node = shutil.which("node")
    if not node or not os.path.isdir(driver) or not (os.environ.get("CHROMIUM") or
                                                     shutil.which("chromium")):
        return ("not drawn: no headless browser here (scripts/install-deps.sh installs Chromium "
                "and the page check's driver)")
    png = model["pages"]["png"]
    if os.path.exists(png):
        os.remove(png)
    result = subprocess.run([node, PAGE_CHECK, model["pages"]["html"], "--verdict",
                             model["summary"], "--screenshot", png],
                            capture_output=True, text=True, encoding="utf-8")
    problems = [line[5:] for line in result.stdout.splitlines() if line.startswith("FAIL ")]
    if result.returncode == 0 and os.path.exists(png):
        return f"as Chromium draws it: {png} (the page loads clean and shows this verdict)"
    said = "; ".join(problems) or (result.stderr.strip().splitlines() or ["no output"])[-1]
    return f"the page check FAILED (a fault of the report, not of the package): {said}"


def rehearse(args, make=account):
    """The rehearsal: the runs, the account, the text on standard output,
    report.html and report.json in the build directory. Exit status 0 when
    the package has no error, 1 when it has one."""
    os.makedirs(args.build, exist_ok=True)
    model = make(args)
    with open(model["pages"]["html"], "w", encoding="utf-8") as f:
        f.write(html_view(model))
    model["pages"]["drawn"] = draw_page(model)
    with open(model["pages"]["json"], "w", encoding="utf-8") as f:
        json.dump(model, f, ensure_ascii=False, indent=1)
    sys.stdout.write(text_view(model))
    return 1 if model["errors"] else 0


def main():
    """rehearsal.py checks DIR --build DIR [--layout DIR] [--picture-check PROGRAM]:
    the report of a rehearsal whose build stopped at the package checks
    (the text on standard output, report.html beside it in BUILD). The
    rehearsal itself is 'tools/package.py rehearse'."""
    import argparse
    parser = argparse.ArgumentParser(description=main.__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("checks")
    p.add_argument("dir")
    p.add_argument("--build", required=True)
    p.add_argument("--layout")
    p.add_argument("--picture-check")
    args = parser.parse_args()
    return rehearse(args, checks_only)


if __name__ == "__main__":
    sys.exit(main())
