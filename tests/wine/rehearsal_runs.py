#!/usr/bin/env python3
"""The rehearsal's four runs under Wine (scripts/rehearse.sh --wine): the
scenarios of the second package that make them (scenarios.REHEARSAL),
and their account for the rehearsal's report, OUT/summary.json, made from
the accounts the scenarios left (OUT/SCENARIO.json, play.py).

  rehearsal_runs.py scenarios             the scenarios to run, one a line
  rehearsal_runs.py summary OUT --log FILE [--kept]
                                          writes OUT/summary.json (UTF-8)

summary.json: {"runs": [RUN, ...], "prefixes_kept": bool, "log": FILE}, a
RUN for each of first, second, reinstall, uninstall, in that order:
  {"run", "title", "scenario", "exit_code", "expected_exit_code",
   "boxes": [{"caption", "text", "type" ("0x..."), "answer", "screenshot"
              (a path, or null), "kind" ("message box" or "dialog"),
              "keys", "result"}],
   "screenshots": [path, ...], "checks": [{"what", "ok", "detail"}],
   "compare": {"calls" | "relay" | "end_state": {"ok", "differences" (each
               one that fails the run: not named by the known list, or an
               entry of it that found nothing), "known" (those it names),
               "report", "figures"}},
   "passed": bool}
where calls is the traced build's calls under Wine against winsim's in
full, relay the shipped program's relay log against the traced build's
calls, end_state the Wine prefix against the winsim machine. A run passed
when its scenario ended with no failed check, every comparison made and
passed, and its exit code the one expected. A run whose scenario left no
account (it did not run, or ended without its result) is there, not
passed, with a check that says so. Every path is absolute.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import scenarios  # noqa: E402

COMPARISONS = ("calls", "relay", "end_state")


def run_summary(out, run, title):
    scenario = scenarios.REHEARSAL[run]
    entry = {"run": run, "title": title, "scenario": scenario, "exit_code": None,
             "expected_exit_code": scenarios.BY_NAME[scenario].runs[0].exit_code,
             "boxes": [], "screenshots": [], "checks": [],
             "compare": {what: {"ok": False, "differences": ["not compared"], "known": [],
                                "report": "", "figures": ""} for what in COMPARISONS},
             "passed": False}
    try:
        with open(os.path.join(out, f"{scenario}.json"), encoding="utf-8") as f:
            account = json.load(f)
    except (OSError, ValueError):
        entry["checks"].append({"what": f"the Wine run (scenario {scenario}) left its account",
                                "ok": False, "detail": os.path.join(out, f"{scenario}.txt")})
        return entry
    runs = account.get("runs") or [{}]
    record = runs[0]
    for key in ("exit_code", "expected_exit_code", "boxes", "screenshots"):
        if record.get(key) is not None:
            entry[key] = record[key]
    entry["checks"] = account.get("checks", []) + record.get("checks", [])
    entry["compare"].update(record.get("compare", {}))
    entry["passed"] = (account.get("failures", 1) == 0 and
                       all(entry["compare"][what]["ok"] for what in COMPARISONS) and
                       entry["exit_code"] == entry["expected_exit_code"])
    return entry


def summary(out, log, kept):
    out = os.path.abspath(out)
    import package as package_tool  # tools/, on the path through scenarios
    runs = [run_summary(out, name, title) for name, title, *_ in package_tool.REHEARSAL_RUNS]
    found = {"runs": runs, "prefixes_kept": kept, "log": os.path.abspath(log)}
    with open(os.path.join(out, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(found, f, ensure_ascii=False, indent=1)
        f.write("\n")
    return 0


def main(argv):
    if argv == ["scenarios"]:
        print("\n".join(scenarios.REHEARSAL.values()))
        return 0
    if len(argv) >= 4 and argv[0] == "summary" and argv[2] == "--log" and \
            argv[4:] in ([], ["--kept"]):
        return summary(argv[1], argv[3], argv[4:] == ["--kept"])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
