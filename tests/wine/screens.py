"""What the user sees, compared: each screenshot of a Wine run (taken as a
box or dialog waits for its answer, program.py) beside winsim's screen at
the same moment, taken by the host run (a "screenshot:K" answer given
just before the box's own answer), by tools/compare_screens.py with the
known list's "screen" entries (compare_screens, a hook of play.AFTER_RUN).
"""
import os
import shutil
import sys

import program

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import compare_screens as screen_tool  # noqa: E402

KNOWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "known-differences.txt")

# A window's answer under Wine, and the same answer in WINSIM_ANSWERS.
HOST_ANSWERS = {("y",): "Yes", ("n",): "No", program.OK: "OK", ("Return",): "Enter",
                ("Escape",): "Escape", program.CLOSE_BOX: "close", ("Tab", "space"): "Uninstall",
                ("Tab", "Tab", "space"): "Reinstall"}


def host_answer(window):
    if window.dialog and window.answer == ("space",):
        return "Cancel"  # the focus starts on Cancel
    return HOST_ANSWERS.get(window.answer)


def with_screenshots(run):
    """The run's host answers with "screenshot:K" before the answer of its
    K-th window (1, 2 ...): the answers that are not a window's (the
    control panel's) are left as they are."""
    out, k = [], 0
    for answer in run.host_answers.split(",") if run.host_answers else []:
        if k < len(run.windows) and answer == host_answer(run.windows[k]):
            k += 1
            out.append(f"screenshot:{k}")
        out.append(answer)
    return ",".join(out)


def moments(ctx, run, names, host_machine):
    """(label, Wine's screenshot, winsim's) for each window of the run that
    both sides showed, and the windows that one side has no screenshot of."""
    taken = ctx.taken[getattr(ctx, "screens_seen", 0):]
    ctx.screens_seen = len(ctx.taken)
    pairs, missing, at = [], [], 0
    for k, window in enumerate(run.windows, 1):
        caption = names.fill(window.caption)
        wine = None
        for i in range(at, len(taken)):
            if taken[i][0] == program.slug(caption):
                wine, at = taken[i][1], i + 1
                break
        ours = os.path.join(host_machine, "screenshots", f"{k}.png")
        if wine and os.path.isfile(ours):
            # Kept beside Wine's, for looking at both: SCENARIO-NN-winsim-CAPTION.png.
            head, _, tail = os.path.basename(wine).partition("-")
            number, _, rest = tail.partition("-")
            kept = os.path.join(os.path.dirname(wine), f"{head}-{number}-winsim-{rest}")
            shutil.copy(ours, kept)
            pairs.append((f'"{caption}"', wine, kept))
        elif wine or os.path.isfile(ours):
            missing.append(f"\"{caption}\" has no screenshot {'on winsim' if wine else 'under Wine'}")
    return pairs, missing


def compare_screens(ctx, scenario, run, result, host_result, machine, names):
    """After a run: each of its screenshots beside winsim's, with the known
    list. The report is OUT/SCENARIO-RUN.screens.txt."""
    pairs, missing = moments(ctx, run, names, host_result.machine)
    if missing:
        ctx.fail("the screens: " + "; ".join(missing))
    if not pairs:
        return
    run_name = f"{ctx.name}/{run.name}"
    try:
        entries = screen_tool.read_known(KNOWN)
        marked, unused = screen_tool.compare_files(pairs, entries, run_name)
    except (OSError, screen_tool.PictureError, screen_tool.end_state.KnownError) as e:
        ctx.fail(f"the screens: {e}")
        return
    lines = screen_tool.report(marked, unused, len(pairs))
    path = os.path.join(ctx.out, f"{ctx.name}-{run.name}.screens.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(f"[{run_name}] {line}\n" for line in lines))
    known = sum(1 for m in marked if m[4])
    with open(os.path.join(ctx.work, "screens.txt"), "a") as f:
        f.write(f"{run_name} {len(pairs)} {len(marked)} {known} {len(unused)}\n")
    prefix = f"{ctx.run}: " if ctx.run else ""
    if known == len(marked) and not unused:
        ctx.result(True, f"{prefix}the screens agree with winsim's ({len(pairs)} screens; "
                         f"{known} known differences)")
        return
    ctx.fail(f"the screens differ from winsim's ({path}):")
    for i, line in enumerate(lines):
        if line.startswith("DIFFERENCE"):
            for shown in lines[i:i + 3]:
                ctx.log_raw(f"[{run_name}] {shown}")
        elif line.startswith("UNUSED"):
            ctx.log_raw(f"[{run_name}] {line}")
