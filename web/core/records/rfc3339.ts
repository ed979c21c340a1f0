// RFC 3339 date-times ("T" or "t", a fraction of 1 to 9 digits, "Z", "z" or +hh:mm/-hh:mm)
// read the same way in every engine, and as the native side reads them; Date.parse accepts and rejects different forms
// in WebKit, V8 and jsdom.

const pattern =
  /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z.
const minMillis = -62167219200000;
const maxMillis = 253402300799999;
const dayMillis = 86400000;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

// Milliseconds since the epoch (the fraction truncated to milliseconds), or NaN.
export function parseRfc3339(text: string): number {
  const m = pattern.exec(text);
  if (m === null) return Number.NaN;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [
    number, number, number, number, number, number,
  ];
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return Number.NaN;
  if (hour > 23 || minute > 59 || second > 60) return Number.NaN;
  // A leap second (23:59:60 in UTC, at any offset) reads as the last instant of its minute.
  const leap = second === 60;
  let offsetMinutes = 0;
  if (m[9] !== undefined) {
    const offsetHours = Number(m[10]);
    const offsetMins = Number(m[11]);
    if (offsetHours > 23 || offsetMins > 59) return Number.NaN;
    offsetMinutes = (offsetHours * 60 + offsetMins) * (m[9] === '-' ? -1 : 1);
  }
  const millis = leap ? 999 : m[7] === undefined ? 0 : Number(m[7].padEnd(9, '0').slice(0, 3));
  // Date.UTC maps years 0..99 to 1900..1999; setUTCFullYear does not.
  const date = new Date(Date.UTC(2000, 0, 1));
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute - offsetMinutes, leap ? 59 : second, millis);
  const value = date.getTime();
  if (!(value >= minMillis && value <= maxMillis)) return Number.NaN;
  if (leap && (((value % dayMillis) + dayMillis) % dayMillis) !== dayMillis - 1) return Number.NaN;
  return value;
}
