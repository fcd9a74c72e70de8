import { register } from "node:module";

register("./jsx-loader.mjs", import.meta.url);
