// Node module hooks that compile the front end's .jsx files for the unit tests, the same
// way the page build does (automatic runtime, Preact).
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { transformWithEsbuild } from "vite";

export async function load(url, context, nextLoad) {
  if (!url.endsWith(".jsx")) return nextLoad(url, context);
  const path = fileURLToPath(url);
  const source = await readFile(path, "utf8");
  const result = await transformWithEsbuild(source, path, {
    loader: "jsx",
    jsx: "automatic",
    jsxImportSource: "preact",
  });
  return { format: "module", source: result.code, shortCircuit: true };
}
