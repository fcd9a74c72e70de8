// A local model server for the download tests (the test build's MURVIK_TEST_MODEL_BASE_URL).
import { readFileSync } from "node:fs";
import http from "node:http";

// Serves the generated model as "ggml-base.bin". Each request sends its head and the first
// half of the body, then waits for the test: finish() sends the rest, cut() drops the
// connection mid-body. `requests` counts the requests that came.
export async function modelServer(file) {
  const bytes = readFileSync(file);
  const waiting = [];
  const arrivals = [];
  let requests = 0;
  const server = http.createServer((req, res) => {
    if (req.url !== "/ggml-base.bin") {
      res.writeHead(404).end();
      return;
    }
    requests += 1;
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    const half = Math.floor(bytes.length / 2);
    res.write(bytes.subarray(0, half));
    const control = {
      finish: () => res.end(bytes.subarray(half)),
      cut: () => res.socket.destroy(),
    };
    const next = waiting.shift();
    if (next) next(control);
    else arrivals.push(control);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}/`,
    size: bytes.length,
    get requests() {
      return requests;
    },
    request: () => (arrivals.length ? Promise.resolve(arrivals.shift()) : new Promise((r) => waiting.push(r))),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
