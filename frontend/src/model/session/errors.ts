// How the account screens word a failed command's text.

// Every account screen shows failures without the leading "Error:" the backend may add.
export function stripErrorPrefix(text: string): string {
  return text.replace(/^Error:\s*/, "");
}

export function asText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export const ACCOUNT_EXISTS_TEXT =
  "This email already has a Zorvane account - use Sign in instead. Coming from Zorvane V1? Your V1 password works here.";
export const NETWORK_TEXT = "A network problem interrupted the request. Check your internet connection and try again.";

// The one mapping of every mode of the sign-in screen.
export function signInErrorText(e: unknown): string {
  const text = stripErrorPrefix(asText(e));
  if (/exists already|identifier.+exists/i.test(text)) return ACCOUNT_EXISTS_TEXT;
  if (/error sending request|tcp connect error|dns error|operation timed out/i.test(text)) return NETWORK_TEXT;
  return text;
}

// The accounting connection screen's mapping.
export function brokerErrorText(e: unknown): string {
  const text = stripErrorPrefix(asText(e));
  if (text === "broker_not_configured") return "Connecting isn't switched on for this server yet.";
  if (text === "Not signed in.") return "Sign in to connect an accounting package.";
  return text;
}
