// Loads a report page in headless Chromium (Debian's, or the one named by
// the environment variable CHROMIUM) and checks it as a person would see
// it: it loads with no error on the console and no request beyond the page
// itself, every picture decodes, and the verdict it shows is the one given.
//
// Usage: node page_check.mjs PAGE.html [--verdict TEXT] [--screenshot OUT.png]
// Exit status 0 when every check passed, 1 when one failed, 2 for a wrong
// call or no browser.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { pathToFileURL } from "node:url";
import fs from "node:fs";

function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch {
      // not on PATH; try the next name
    }
  }
  return null;
}

const args = process.argv.slice(2);
let page = null, verdict = null, screenshot = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--verdict" && i + 1 < args.length) verdict = args[++i];
  else if (args[i] === "--screenshot" && i + 1 < args.length) screenshot = args[++i];
  else if (!args[i].startsWith("--") && page === null) page = args[i];
  else {
    console.error(`page_check: unexpected argument ${args[i]}`);
    process.exit(2);
  }
}
if (!page || !fs.existsSync(page)) {
  console.error(`page_check: name a page that exists (${page ?? "none given"})`);
  process.exit(2);
}
const executablePath = browserPath();
if (!executablePath) {
  console.error("page_check: no chromium on PATH (scripts/install-deps.sh installs it)");
  process.exit(2);
}

const pageUrl = pathToFileURL(page).href;
const problems = [];
const browser = await chromium.launch({
  executablePath,
  headless: true,
  // The sandbox stays on, but for root, where Chromium will not start with it.
  chromiumSandbox: process.getuid?.() !== 0,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const tab = await context.newPage();
  tab.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  tab.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  tab.on("requestfailed", (request) =>
    problems.push(`failed request: ${request.url().slice(0, 120)} (${request.failure()?.errorText})`));
  // The page needs nothing beside it: any request but the page's own (its
  // pictures are data: URIs, which make none) is refused and named.
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url === pageUrl || url.startsWith("data:")) return route.continue();
    problems.push(`the page asks for ${url.slice(0, 120)}`);
    return route.abort();
  });
  const response = await tab.goto(pageUrl, { waitUntil: "load" });
  if (response && !response.ok()) problems.push(`the page did not load: ${response.status()}`);
  const pictures = await tab.$$eval("img", (images) =>
    images.map((image) => ({ alt: image.alt, complete: image.complete, width: image.naturalWidth })));
  for (const picture of pictures) {
    if (!picture.complete || picture.width === 0)
      problems.push(`a picture does not decode: ${picture.alt}`);
  }
  const shown = (await tab.textContent("#verdict"))?.trim() ?? null;
  if (shown === null) problems.push("the page shows no verdict (#verdict)");
  else if (verdict !== null && shown !== verdict)
    problems.push(`the page's verdict "${shown}" is not the text report's "${verdict}"`);
  if (screenshot) await tab.screenshot({ path: screenshot, fullPage: true });
  console.log(`page_check: ${page}: ${pictures.length} pictures, verdict "${shown}"`);
} finally {
  await browser.close();
}
for (const problem of problems) console.log(`FAIL ${problem}`);
process.exit(problems.length ? 1 : 0);
