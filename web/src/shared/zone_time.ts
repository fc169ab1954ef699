// Wall-clock times of the gateway's time zone (setting app.timezone) as instants: the browser may sit in
// another zone, so such a time is never read as the browser's own.

// The offset of `zone` from UTC at the instant `ms`, in milliseconds.
function zoneOffsetMs(ms: number, zone: string): number {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone: zone,
    hourCycle: 'h23',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  }).formatToParts(new Date(ms));
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return Date.UTC(get('year'), get('month') - 1, get('day'), get('hour'), get('minute'), get('second')) - ms;
}

// "2027-01-03T15:30", "2027-01-03 15:30:00": a wall-clock time in `zone`, as milliseconds since the epoch
// (undefined when it is no such time). An unknown zone reads the time as UTC.
export function wallClockMs(wall: string, zone = 'UTC'): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(wall.trim());
  if (!match) return undefined;
  const [y, mo, d, h, mi, s] = match.slice(1).map((part) => Number(part ?? 0));
  const asUtc = Date.UTC(y, mo - 1, d, h, mi, s);
  let ms = asUtc;
  try {
    // Twice: the offset at the guessed instant may differ from the one at the answer near a clock change.
    for (let i = 0; i < 2; i++) ms = asUtc - zoneOffsetMs(ms, zone);
  } catch {
    ms = asUtc;
  }
  return ms;
}
