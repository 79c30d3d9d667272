// How sizes and times are shown.
const TICKS_PER_MS = 10000n;
const UNIX_EPOCH_TICKS = 116444736000000000n;
const groups = new Intl.NumberFormat('en-US');

export const formatSize = (bytes) => groups.format(bytes);

// FILETIME ticks (a BigInt or its decimal digits) as "YYYY-MM-DD HH:MM:SS" in UTC; "-" for no time.
export function formatTime(ticks) {
  const value = BigInt(ticks);
  if (value === 0n) return '-';
  const seconds = value / 10000000n;
  const days = seconds / 86400n - 134774n;  // days from 1601-01-01 to 1970-01-01
  const inDay = Number(seconds % 86400n);
  const date = civilFromDays(days);
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  return `${pad(date.year, 4)}-${pad(date.month)}-${pad(date.day)} ` +
    `${pad(Math.floor(inDay / 3600))}:${pad(Math.floor(inDay / 60) % 60)}:${pad(inDay % 60)}`;
}

// A JavaScript Date for the zip's entry time, or undefined beyond what a Date holds.
export function timeAsDate(ticks) {
  const ms = (BigInt(ticks) - UNIX_EPOCH_TICKS) / TICKS_PER_MS;
  const date = new Date(Number(ms));
  return Number.isNaN(date.getTime()) || BigInt(ticks) === 0n ? undefined : date;
}

// Proleptic Gregorian date of a day count since 1970-01-01; BigInt keeps far years exact.
function civilFromDays(days) {
  let z = days + 719468n;
  const era = (z >= 0n ? z : z - 146096n) / 146097n;
  const doe = z - era * 146097n;
  const yoe = (doe - doe / 1460n + doe / 36524n - doe / 146096n) / 365n;
  const doy = doe - (365n * yoe + yoe / 4n - yoe / 100n);
  const mp = (5n * doy + 2n) / 153n;
  const day = doy - (153n * mp + 2n) / 5n + 1n;
  const month = mp < 10n ? mp + 3n : mp - 9n;
  const year = yoe + era * 400n + (month <= 2n ? 1n : 0n);
  return { year: Number(year), month: Number(month), day: Number(day) };
}
