import assert from "node:assert/strict";
import { readdirSync, readFileSync, existsSync, statSync } from "node:fs";
import { spawnSync } from "node:child_process";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { freshUser, launch, uiDist } from "./harness.mjs";
import { privateDisplay } from "./private_display.mjs";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

function builtFiles(dir, prefix = "") {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? builtFiles(full, `${prefix}/${name}`) : [`${prefix}/${name}`];
  });
}

describe("pages and the bridge", () => {
  let app;
  let x;
  // The clipboard round-trip owns CLIPBOARD, which is one per display: on the shared one
  // another suite's copy could take it between the write and the read.
  before(async () => {
    x = await privateDisplay();
    const user = freshUser();
    user.env.DISPLAY = x.display;
    app = await launch(user);
  });
  after(async () => {
    await app?.stop();
    x?.stop();
  });

  test("every built file is served whole with its type and without a content security policy", async () => {
    assert.ok(uiDist && existsSync(uiDist), "MURVIK_UI_DIST names the built front end");
    const paths = builtFiles(uiDist);
    assert.ok(paths.includes("/index.html"));
    await app.use("main");
    const served = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.all(arguments[0].map(async (p) => {
         const r = await fetch(p);
         const bytes = new Uint8Array(await r.arrayBuffer());
         return { path: p, status: r.status, type: r.headers.get("content-type"),
                  csp: r.headers.get("content-security-policy"), bytes: Array.from(bytes) };
       })).then(done, (e) => done({ error: String(e) }));`,
      [...paths, "/no/such/file.txt"],
    );
    assert.ok(Array.isArray(served), JSON.stringify(served));
    const index = readFileSync(path.join(uiDist, "index.html"));
    for (const file of served) {
      const expected = file.path === "/no/such/file.txt" ? index : readFileSync(path.join(uiDist, file.path));
      const ext = file.path === "/no/such/file.txt" ? ".html" : path.extname(file.path);
      assert.equal(file.status, 200, file.path);
      assert.ok(file.type?.startsWith(TYPES[ext]), `${file.path}: ${file.type}`);
      assert.equal(file.csp, null, file.path);
      assert.equal(file.bytes.length, expected.length, file.path);
      assert.ok(Buffer.from(file.bytes).equals(expected), `${file.path} differs`);
    }
  });

  test("a command round trip answers the command's value", async () => {
    const modes = await app.value("main", "get_modes");
    assert.deepEqual(
      modes.map((m) => m.id),
      ["dictate", "meeting", "email", "code", "architecture"],
    );
    // Records reach the page with the key order of their form (read in the page: the
    // driver's own transport does not keep key order).
    await app.use("main");
    const keys = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const id = window.__e2e.nextId();
       window.__e2e.wait(id, 10000).then((a) => done(JSON.stringify(Object.keys(a.value[0]))));
       window.webkit.messageHandlers.murvik.postMessage(JSON.stringify({ id, cmd: "get_modes", args: {} }));`,
    );
    assert.deepEqual(JSON.parse(keys), ["id", "label", "icon", "initial_prompt", "description"]);
    assert.equal(await app.value("overlay", "is_transcription_ready"), false);
  });

  test("a task command answers from its worker through the host", async () => {
    assert.deepEqual(await app.invoke("main", "stop_recording"), { ok: false, error: "Not recording" });
    assert.equal(await app.value("main", "get_modes").then((m) => m.length), 5);
  });

  test("events reach every window, and the clipboard round-trips through the desktop", async () => {
    for (const label of ["main", "overlay"]) {
      await app.use(label);
      await app.driver.executeScript("window.__e2e.events.add('e2e-ping')");
    }
    assert.equal(await app.value("overlay", "plugin:event|emit", { event: "e2e-ping", payload: { n: 1 } }), null);
    for (const label of ["main", "overlay"]) {
      await app.use(label);
      await app.waitFor(
        async () => (await app.driver.executeScript("return window.__e2e.eventsSeen")).length > 0,
        `the event in ${label}`,
      );
      assert.deepEqual(await app.driver.executeScript("return window.__e2e.eventsSeen"), [["e2e-ping", { n: 1 }]]);
    }

    const text = "Grüße from the e2e suite";
    assert.equal(await app.value("main", "plugin:clipboard|write_text", { text }), null);
    assert.equal(await app.value("overlay", "plugin:clipboard|read_text"), text);
    const xclip = spawnSync("xclip", ["-o", "-selection", "clipboard"], { env: app.user.env, encoding: "utf8", timeout: 5000 });
    assert.equal(xclip.stdout, text);
  });

  test("answers and events carry texts that would end or break a script unchanged", async () => {
    const awkward = "a\u2028b\u2029c</script>\"'\\`${x}),window.__e2e_broken=1,(\u0000 😀 Grüße";
    for (const label of ["main", "overlay"]) {
      await app.use(label);
      await app.driver.executeScript("window.__e2e.eventsSeen.length = 0; window.__e2e.events.add('e2e-awkward')");
    }
    assert.equal(await app.value("main", "plugin:event|emit", { event: "e2e-awkward", payload: { s: awkward, n: [1, 2.5, null] } }), null);
    for (const label of ["main", "overlay"]) {
      await app.use(label);
      await app.waitFor(
        async () => (await app.driver.executeScript("return window.__e2e.eventsSeen")).length > 0,
        `the event in ${label}`,
      );
      assert.deepEqual(await app.driver.executeScript("return window.__e2e.eventsSeen"), [["e2e-awkward", { s: awkward, n: [1, 2.5, null] }]]);
      assert.equal(await app.driver.executeScript("return window.__e2e_broken"), null);
    }
    // An answer's value: the text back from the clipboard (no NUL: the clipboard's texts end at one).
    const text = awkward.replace("\u0000", "");
    assert.equal(await app.value("main", "plugin:clipboard|write_text", { text }), null);
    assert.equal(await app.value("overlay", "plugin:clipboard|read_text"), text);
  });

  test("unknown commands and arguments of the wrong type are rejected with a text", async () => {
    for (const name of ["no_such_command", "Get_Modes"]) {
      const answer = await app.invoke("main", name);
      assert.deepEqual(answer, { ok: false, error: `Command ${name} not found` });
    }
    const wrong = await app.invoke("main", "get_transcript_history", { limit: 2.5 });
    assert.equal(wrong.ok, false);
    assert.match(wrong.error, /^Invalid argument `limit` for command `get_transcript_history`/);
    const stringId = await app.invoke("main", "remove_vocabulary", { id: "3" });
    assert.equal(stringId.ok, false);
    assert.match(stringId.error, /^Invalid argument `id` for command `remove_vocabulary`/);
    const missing = await app.invoke("main", "start_recording", { lang: "en" });
    assert.deepEqual(missing, { ok: false, error: "Missing argument `mode` for command `start_recording`" });
  });

  test("malformed and oversized messages are answered when their id can be read, and nothing breaks", async () => {
    const cases = [
      ["(id) => JSON.stringify({ id, cmd: 5, args: {} })", /cmd must be a string/],
      ["(id) => JSON.stringify({ id, cmd: 'get_modes', args: [1, 2] })", /expected an object/],
      ["(id) => JSON.stringify({ id, cmd: 'get_modes', args: { pad: 'x'.repeat(17 * 1024 * 1024) } })", /too large/],
    ];
    for (const [make, error] of cases) {
      const answer = await app.post("main", make);
      assert.equal(answer.ok, false, JSON.stringify(answer).slice(0, 200));
      assert.match(answer.error, error);
    }
    // No id to answer: dropped. Deeply nested and non-JSON texts must not take the host down.
    for (const make of ["() => 'not json'", "() => '['.repeat(100000)", "() => JSON.stringify({ cmd: 'get_modes' })"]) {
      const answer = await app.post("main", make, 1000);
      assert.deepEqual(answer, { timeout: true });
    }
    assert.equal((await app.value("main", "get_modes")).length, 5);
  });

  test("facility operations run only when granted", async () => {
    assert.equal(await app.value("main", "plugin:app|version"), "1.5.0");
    assert.equal(await app.value("main", "plugin:app|name"), "Murvik");
    assert.equal(typeof (await app.value("overlay", "plugin:event|listen", { event: "rec-state" })), "number");
    const refused = [
      ["plugin:window|set_title", { title: "x" }],
      ["plugin:window|show", {}],
      ["plugin:window|hide", {}],
      ["plugin:autostart|enable", {}],
      ["plugin:autostart|is_enabled", {}],
      ["plugin:shell|open", { path: "https://example.com" }],
      ["plugin:clipboard|clear", {}],
      ["plugin:global-shortcut|register_all", { shortcuts: ["Ctrl+K"] }],
    ];
    for (const [cmd, args] of refused) {
      for (const label of ["main", "overlay"]) {
        const answer = await app.invoke(label, cmd, args);
        assert.equal(answer.ok, false, `${cmd} from ${label}`);
        assert.match(answer.error, /not allowed/);
      }
    }
    assert.equal(await app.value("main", "plugin:window|title"), "Murvik");
    assert.equal(existsSync(path.join(app.user.dirs.config, "autostart")), false);
  });

  test("pages cannot navigate to another origin or open windows", async () => {
    let requests = 0;
    const server = http.createServer((req, res) => {
      requests += 1;
      res.end("<html><body>elsewhere</body></html>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${server.address().port}/`;
    try {
      await app.use("main");
      // A refusal leaves nothing behind to wait for. A call to the host sent after the
      // navigation has gone to the host for its decision comes back after it, on the same
      // channel: by its answer the host has decided, and a page let go would be leaving.
      const seen = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const url = arguments[0];
         let left = false;
         addEventListener("beforeunload", () => { left = true; });
         addEventListener("pagehide", () => { left = true; });
         const opened = window.open(url);
         location.href = url;
         setTimeout(() => {
           const id = window.__e2e.nextId();
           window.__e2e.wait(id, 10000).then((answer) =>
             done({ refused: opened === null, left, answered: answer.ok === true }));
           window.webkit.messageHandlers.murvik.postMessage(
             JSON.stringify({ id, cmd: "plugin:window|title", args: {} }));
         }, 0);`,
        url,
      );
      assert.deepEqual(seen, { refused: true, left: false, answered: true });
      assert.match(await app.driver.getCurrentUrl(), /^murvik:\/\/localhost\//);
      assert.equal(requests, 0);
      assert.deepEqual((await app.driver.getAllWindowHandles()).length, 2);
    } finally {
      server.close();
    }
  });
});
