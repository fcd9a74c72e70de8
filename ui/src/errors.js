// Host errors arrive as texts; anything thrown in the page is an Error.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}
