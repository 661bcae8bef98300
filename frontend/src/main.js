// The search page's script, one module: in the page it runs the page; in the
// worker that the page starts from this same module to read its event
// stream, only the reader.

import { readEvents } from "./bridge.js";
import { startPage } from "./page.js";

if (typeof document !== "undefined") startPage();
else readEvents();
