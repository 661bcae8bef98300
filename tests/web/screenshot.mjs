// Makes docs/page.png: the search page at 900 by 640 after a scan of a small
// made-up tree. Usage: node tests/web/screenshot.mjs [BINARY]
import path from "node:path";
import { fileURLToPath } from "node:url";
import fs from "node:fs";
import os from "node:os";
import { launchBrowser, openPage, removeTree, startProgram, waitForEnd } from "./support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const output = path.resolve(here, "../../docs/page.png");
const GB = 1024 ** 3;
const MB = 1024 ** 2;

// A fixed place, so that the picture shows a short root.
const root = path.join(os.tmpdir(), "sizemole-demo");
removeTree(root);
const files = {
  "videos/2024 Lisbon/DJI_0412.MP4": 7.4 * GB,
  "videos/2024 Lisbon/DJI_0398.MP4": 3.9 * GB,
  "videos/screencasts/release-walkthrough.mkv": 1.6 * GB,
  "vm/debian-12.qcow2": 21.5 * GB,
  "vm/windows-11-dev.vhdx": 38.2 * GB,
  "iso/debian-12.5.0-amd64-DVD-1.iso": 3.7 * GB,
  "iso/ubuntu-24.04-desktop-amd64.iso": 5.7 * GB,
  "backups/photos-2023.tar.zst": 12.8 * GB,
  "backups/mail-archive.mbox": 2.3 * GB,
  "code/game/assets/terrain_8k.exr": 812 * MB,
  "code/game/build/game.pdb": 645 * MB,
  "code/ml/checkpoints/epoch-40.pt": 2.9 * GB,
  "code/ml/data/train-00001-of-00004.parquet": 1.1 * GB,
  "music/flac/Kind of Blue (2009 remaster)/01 So What.flac": 96 * MB,
  "downloads/node-v20.20.2-linux-x64.tar.xz": 27 * MB,
  "downloads/texlive2024.iso": 5.2 * GB,
  "docs/scan-2019-tax-return.pdf": 14 * MB,
};
for (const [name, size] of Object.entries(files)) {
  const file = path.join(root, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, "");
  fs.truncateSync(file, Math.round(size));
}

const program = startProgram(process.argv[2]);
const browser = await launchBrowser();
try {
  const page = await openPage(browser, await program.url, { width: 900, height: 640 });
  await page.fill("#root", root);
  await page.click("#go");
  await waitForEnd(page);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: output });
  console.log(`wrote ${output}`);
} finally {
  await browser.close();
  await program.stop();
  removeTree(root);
}
