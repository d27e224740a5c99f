// The suggested strong password: 20 characters from four alphabets without look-alikes,
// one of each alphabet at least, shuffled. Every draw is uniform: a 32-bit random value is
// redrawn while it falls in the short last stretch that a plain remainder would favour.
export const PWGEN_UPPER = "ABCDEFGHJKMNPQRSTUVWXYZ";
export const PWGEN_LOWER = "abcdefghjkmnpqrstuvwxyz";
export const PWGEN_DIGITS = "23456789";
export const PWGEN_SYMBOLS = "!@#$%^&*-_=+?";
export const PWGEN_LENGTH = 20;

// Fills the array with random 32-bit values (the platform's cryptographic source by default).
export type RandomSource = (out: Uint32Array) => void;
const cryptoSource: RandomSource = (out) => { crypto.getRandomValues(out); };

// A uniform whole number below n.
export function uniformBelow(n: number, source: RandomSource = cryptoSource): number {
  const limit = Math.floor(0x100000000 / n) * n;
  const one = new Uint32Array(1);
  for (;;) {
    source(one);
    if (one[0] < limit) return one[0] % n;
  }
}

export function generatePassword(source: RandomSource = cryptoSource): string {
  const all = PWGEN_UPPER + PWGEN_LOWER + PWGEN_DIGITS + PWGEN_SYMBOLS;
  const pick = (set: string) => set[uniformBelow(set.length, source)];
  const chars = [pick(PWGEN_UPPER), pick(PWGEN_LOWER), pick(PWGEN_DIGITS), pick(PWGEN_SYMBOLS)];
  while (chars.length < PWGEN_LENGTH) chars.push(pick(all));
  // Fisher–Yates, from the last position down.
  for (let i = chars.length - 1; i > 0; i--) {
    const j = uniformBelow(i + 1, source);
    [chars[i], chars[j]] = [chars[j], chars[i]];
  }
  return chars.join("");
}
