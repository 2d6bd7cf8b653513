#!/usr/bin/env python3
"""The rehearsal's page in a real headless browser.

Two rehearsals of the sample package as the host build laid it out, on
machines of winsim: the package as it is, and the package that lost its
tool after its checks (so the installation's copy fails). For each, the
page report.html is loaded in Debian's Chromium by tools/browser/
page_check.mjs: it loads with no console error and no request beyond the
page, every picture decodes, and the verdict it shows is the text report's
last line; the page is drawn into report.png. The broken package's text and
page both name the call that failed, with its argument and the system's
text, and its verdict is not clean.

Usage: report_page_test.py --winsim PROGRAM --layout DIR [--picture-check PROGRAM]
Exit status 0 when every check passed, 1 when one failed, 77 (skipped) when
no browser is installed (scripts/install-deps.sh installs it).
"""
import argparse
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "package.py")
CHECK = os.path.join(ROOT, "tools", "browser", "page_check.mjs")
SAMPLE = os.path.join(ROOT, "packages", "sample")

failures = 0


def expect(label, ok, detail=""):
    global failures
    if ok:
        print(f"ok   {label}")
    else:
        failures += 1
        print(f"FAIL {label}" + (f"\n{detail}" if detail else ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--winsim", required=True)
    parser.add_argument("--layout", required=True)
    parser.add_argument("--picture-check")
    args = parser.parse_args()
    driver = os.path.join(ROOT, "tools", "browser", "node_modules", "playwright-core")
    if not (shutil.which("node") and os.path.isdir(driver) and
            (os.environ.get("CHROMIUM") or shutil.which("chromium"))):
        print("skipped: no node, playwright-core or chromium (scripts/install-deps.sh installs them)")
        return 77
    extra = ["--picture-check", args.picture_check] if args.picture_check else []

    with tempfile.TemporaryDirectory(prefix="report-page-") as tmp:
        broken = os.path.join(tmp, "broken-layout")
        shutil.copytree(args.layout, broken)
        os.remove(os.path.join(broken, "qivtool.exe"))
        for label, layout, status in (("the sample package", args.layout, 0),
                                      ("the sample package without its tool", broken, 1)):
            build = os.path.join(tmp, "build-" + str(status))
            os.makedirs(build)
            result = subprocess.run([sys.executable, TOOL, "rehearse", SAMPLE, "--build", build,
                                     "--winsim", args.winsim, "--layout", layout, *extra],
                                    capture_output=True, text=True, encoding="utf-8")
            text = result.stdout
            expect(f"{label}: the rehearsal ends with {status}", result.returncode == status,
                   text[-3000:] + result.stderr[-2000:])
            page = os.path.join(build, "report.html")
            if not os.path.exists(page):
                expect(f"{label}: report.html is written", False)
                continue
            verdict = text.strip().splitlines()[-1]
            expect(f"{label}: the text names the page", f"The report as a page: {page}" in text)
            checked = subprocess.run(["node", CHECK, page, "--verdict", verdict, "--screenshot",
                                      os.path.join(build, "shot.png")],
                                     capture_output=True, text=True, encoding="utf-8")
            expect(f"{label}: the page loads clean, every picture decodes, its verdict is "
                   f"\"{verdict}\"", checked.returncode == 0, checked.stdout + checked.stderr)
            pictures = re.search(r"(\d+) pictures", checked.stdout)
            expect(f"{label}: the page shows the runs' screenshots",
                   pictures is not None and int(pictures.group(1)) >= 8, checked.stdout)
            expect(f"{label}: the rehearsal drew the page into report.png",
                   os.path.getsize(os.path.join(build, "report.png")) > 0
                   if os.path.exists(os.path.join(build, "report.png")) else False, text[-500:])
            with open(page, encoding="utf-8") as f:
                content = f.read()
            # Nothing is taken from outside the page (the browser's check
            # refuses any request; this names what would make one).
            outside = re.findall(r"""(?:\b(?:src|href)\s*=\s*(?:"(?!data:|#)|'(?!data:|#)|(?!["']|data:|#))"""
                                 r"""|url\(\s*(?!["']?data:)|@import|<script|<link)[^>]{0,60}""", content)
            expect(f"{label}: the page needs nothing beside it", not outside, str(outside[:3]))
            if status == 0:
                expect(f"{label}: the verdict is clean", "verdict: clean." in text, text[-2000:])
                continue
            failed = ('CopyFileA of C:\\PACKAGE\\qivtool.exe: error 2, "No file exists at the path '
                      'given."')
            expect(f"{label}: the text names the call that failed", failed in text, text[:3000])
            expect(f"{label}: the page names the call that failed", html.escape(failed) in content)
            expect(f"{label}: the error box is an error in both views",
                   'ERROR    the box "Modem Install Error" says: Failed to copy modem system files'
                   in text and "the box &quot;Modem Install Error&quot; says" in content)
            expect(f"{label}: the verdict is not clean", "verdict: clean" not in text and
                   "verdict: not shown to be clean" in text, text[-3000:])
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
