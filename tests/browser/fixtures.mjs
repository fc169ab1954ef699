// Small media files made here, so that no sample file has to be fetched or committed.

// Ogg's page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, starting from 0.
const crcTable = Array.from({ length: 256 }, (_, i) => {
  let r = i << 24;
  for (let k = 0; k < 8; k++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
  return r >>> 0;
});

function oggCrc(bytes) {
  let crc = 0;
  for (const b of bytes) crc = ((crc << 8) ^ crcTable[((crc >>> 24) ^ b) & 0xff]) >>> 0;
  return crc;
}

// One Ogg page holding whole packets (each under 255 bytes, so one lacing value each).
function oggPage({ packets, flags, granule, serial, sequence }) {
  const body = Buffer.concat(packets);
  const header = Buffer.alloc(27 + packets.length);
  header.write('OggS', 0, 'latin1');
  header[4] = 0; // version
  header[5] = flags; // 2: first page, 4: last page
  header.writeBigInt64LE(BigInt(granule), 6);
  header.writeUInt32LE(serial, 14);
  header.writeUInt32LE(sequence, 18);
  header[26] = packets.length;
  packets.forEach((p, i) => (header[27 + i] = p.length));
  const page = Buffer.concat([header, body]);
  page.writeUInt32LE(oggCrc(page), 22);
  return page;
}

// A voice note as WhatsApp sends them: Opus in Ogg, mono, 48 kHz; `seconds` of silence (20 ms frames).
export function oggOpusSilence(seconds = 1) {
  const preSkip = 312;
  const head = Buffer.alloc(19);
  head.write('OpusHead', 0, 'latin1');
  head[8] = 1; // version
  head[9] = 1; // channels
  head.writeUInt16LE(preSkip, 10);
  head.writeUInt32LE(48000, 12);
  head.writeInt16LE(0, 16); // output gain
  head[18] = 0; // channel mapping family
  const vendor = Buffer.from('zelvora-test', 'latin1');
  const tags = Buffer.alloc(8 + 4 + vendor.length + 4);
  tags.write('OpusTags', 0, 'latin1');
  tags.writeUInt32LE(vendor.length, 8);
  vendor.copy(tags, 12);
  tags.writeUInt32LE(0, 12 + vendor.length); // no comments
  const frames = Math.max(1, Math.round(seconds * 50));
  const silence = Buffer.from([0xf8, 0xff, 0xfe]); // CELT, fullband, 20 ms, one frame: silence
  const serial = 0x5a454c56;
  const pages = [
    oggPage({ packets: [head], flags: 2, granule: 0, serial, sequence: 0 }),
    oggPage({ packets: [tags], flags: 0, granule: 0, serial, sequence: 1 }),
  ];
  // At most 255 packets per page.
  for (let done = 0, sequence = 2; done < frames; sequence++) {
    const count = Math.min(255, frames - done);
    done += count;
    pages.push(oggPage({ packets: Array(count).fill(silence), flags: done === frames ? 4 : 0, granule: preSkip + done * 960, serial, sequence }));
  }
  return Buffer.concat(pages);
}
