// What the Settings screen shows: every setting an operator may change, grouped, with a label, help text
// and unit in both languages, and how each one is written. The read-out ("GET /api/setting") names each
// value by group and member; "form" members travel in the whole form of "POST /api/setting" (a group is
// saved by sending the stored values of the other groups unchanged), "v2" members by their short name
// through "POST /api/v2/setting" (only what is sent is written).
import { lang } from '../shared/i18n';

export type Kind = 'text' | 'number' | 'bool' | 'secret';
type Words = readonly [en: string, id: string];

export interface SettingDef {
  group: string; // the read-out group
  member: string; // the read-out member
  key: string; // the setting's own key, shown for operators who know it from the README
  kind: Kind;
  label: Words;
  help?: Words;
  unit?: Words;
  min?: number;
  readonly?: boolean; // the configuration file's: shown, sent back unchanged (the form refuses another value)
  form?: string; // member of POST /api/setting
  v2?: string; // member of POST /api/v2/setting
}

export interface GroupDef {
  id: string;
  title: Words;
  intro?: Words;
  settings: SettingDef[];
  restart?: boolean; // takes effect after a restart
}

export function words(pair: Words | undefined): string {
  if (!pair) return '';
  return lang() === 'id' ? pair[1] : pair[0];
}

const seconds: Words = ['seconds', 'detik'];

export const groups: GroupDef[] = [
  {
    id: 'application',
    title: ['Application', 'Aplikasi'],
    settings: [
      { group: 'application', member: 'name', key: 'app.name', kind: 'text', form: 'app__name', label: ['Name', 'Nama'], help: ['Shown in the dashboard and in Telegram notices.', 'Tampil di dasbor dan di notifikasi Telegram.'] },
      { group: 'application', member: 'timezone', key: 'app.timezone', kind: 'text', form: 'app__timezone', label: ['Time zone', 'Zona waktu'], help: ['An IANA name such as Asia/Jakarta; used for {now}, schedules and "sent today". An unknown name becomes Asia/Jakarta.', 'Nama IANA seperti Asia/Jakarta; dipakai untuk {now}, jadwal dan "terkirim hari ini". Nama yang tidak dikenal menjadi Asia/Jakarta.'] },
      { group: 'application', member: 'auto_upgrade_enabled', key: 'auto_upgrade.enabled', kind: 'bool', v2: 'auto_upgrade_enabled', label: ['Install new versions automatically', 'Pasang versi baru otomatis'], help: ['Off: the gateway never downloads an upgrade by itself.', 'Mati: gateway tidak pernah mengunduh pembaruan sendiri.'] },
    ],
  },
  {
    id: 'whatsapp',
    title: ['Sending pace', 'Jeda pengiriman'],
    intro: ['Messages go out one at a time, with a random pause between two sends, so the account behaves like a person.', 'Pesan dikirim satu per satu dengan jeda acak di antara dua kiriman, supaya akun berperilaku seperti manusia.'],
    settings: [
      { group: 'whatsapp', member: 'min_sleep', key: 'whatsapp.min_sleep', kind: 'number', min: 1, form: 'wa__min_sleep', unit: seconds, label: ['Shortest pause between two messages', 'Jeda terpendek antar pesan'] },
      { group: 'whatsapp', member: 'max_sleep', key: 'whatsapp.max_sleep', kind: 'number', min: 1, form: 'wa__max_sleep', unit: seconds, label: ['Longest pause between two messages', 'Jeda terpanjang antar pesan'], help: ['At least the shortest pause.', 'Minimal sama dengan jeda terpendek.'] },
      { group: 'whatsapp', member: 'warmup_seconds', key: 'whatsapp.warmup_seconds', kind: 'number', min: 1, v2: 'wa_warmup_seconds', unit: seconds, label: ['Wait after connecting before the first send', 'Tunggu setelah terhubung sebelum kiriman pertama'] },
      { group: 'whatsapp', member: 'simulate_typing', key: 'whatsapp.simulate_typing', kind: 'bool', v2: 'wa_simulate_typing', label: ['Show "typing…" before each text', 'Tampilkan "mengetik…" sebelum tiap teks'] },
      { group: 'whatsapp', member: 'typing_speed', key: 'whatsapp.typing_speed', kind: 'number', min: 1, v2: 'wa_typing_speed', unit: ['characters per second', 'karakter per detik'], label: ['Typing speed', 'Kecepatan mengetik'], help: ['How long "typing…" shows: the text length divided by this speed.', 'Lama "mengetik…" tampil: panjang teks dibagi kecepatan ini.'] },
      { group: 'whatsapp', member: 'time_correction_plus', key: 'whatsapp.time_correction_plus', kind: 'number', min: 0, form: 'wa__time_correction_plus', unit: seconds, label: ['Clock correction ahead', 'Koreksi jam maju'], help: ['Added to the clock when deciding whether a scheduled message is due.', 'Ditambahkan ke jam saat menentukan apakah pesan terjadwal sudah waktunya.'] },
      { group: 'whatsapp', member: 'time_correction_minus', key: 'whatsapp.time_correction_minus', kind: 'number', min: 0, form: 'wa__time_correction_minus', unit: seconds, label: ['Clock correction behind', 'Koreksi jam mundur'], help: ['Taken from the clock when deciding whether a scheduled message is due.', 'Dikurangkan dari jam saat menentukan apakah pesan terjadwal sudah waktunya.'] },
    ],
  },
  {
    id: 'account',
    title: ['WhatsApp account', 'Akun WhatsApp'],
    settings: [
      { group: 'whatsapp', member: 'enabled', key: 'whatsapp.enabled', kind: 'bool', form: 'wa__enabled', label: ['WhatsApp engine on', 'Mesin WhatsApp aktif'] },
      { group: 'whatsapp', member: 'record_inbox', key: 'whatsapp.record_inbox', kind: 'bool', form: 'wa__record_inbox', label: ['Keep incoming images and documents', 'Simpan gambar dan dokumen masuk'], help: ['Saved in the media library and linked from the webhook.', 'Disimpan di pustaka media dan ditautkan dari webhook.'] },
      { group: 'whatsapp', member: 'validate_jid', key: 'whatsapp.validate_jid', kind: 'bool', form: 'wa__validate_jid', label: ['Check that each recipient is on WhatsApp', 'Periksa bahwa tiap penerima ada di WhatsApp'], help: ['A number that is not on WhatsApp fails instead of being sent.', 'Nomor yang tidak ada di WhatsApp gagal, tidak dikirim.'] },
      { group: 'whatsapp', member: 'session_path', key: 'whatsapp.sessionmd_path', kind: 'text', readonly: true, form: 'wa__session_path', label: ['Session file', 'Berkas sesi'], help: ['Where the link to the phone is kept (app.wamd_session_path, or below the state folder).', 'Tempat tautan ke ponsel disimpan (app.wamd_session_path, atau di bawah folder state).'] },
      { group: 'whatsapp', member: 'version_major', key: 'whatsapp.version_major', kind: 'number', min: 1, form: 'wa__version_major', label: ['WhatsApp Web version: major', 'Versi WhatsApp Web: mayor'], help: ['The client version announced to WhatsApp; the gateway keeps it current. Change only when told to.', 'Versi klien yang diumumkan ke WhatsApp; gateway memperbaruinya sendiri. Ubah hanya bila diminta.'] },
      { group: 'whatsapp', member: 'version_minor', key: 'whatsapp.version_minor', kind: 'number', min: 1, form: 'wa__version_minor', label: ['WhatsApp Web version: minor', 'Versi WhatsApp Web: minor'] },
      { group: 'whatsapp', member: 'version_patch', key: 'whatsapp.version_patch', kind: 'number', min: 1, form: 'wa__version_patch', label: ['WhatsApp Web version: build', 'Versi WhatsApp Web: build'] },
    ],
  },
  {
    id: 'webhook',
    title: ['Webhook', 'Webhook'],
    intro: ['Every incoming message is posted as JSON to each receiver.', 'Setiap pesan masuk dikirim sebagai JSON ke tiap penerima.'],
    settings: [
      { group: 'webhook', member: 'enabled', key: 'webhook.enabled', kind: 'bool', form: 'wbh__enabled', label: ['Post incoming messages', 'Kirim pesan masuk'] },
      { group: 'webhook', member: 'url', key: 'webhook.url', kind: 'text', form: 'wbh__url', label: ['Receiver URLs', 'URL penerima'], help: ['Up to six, separated by |.', 'Hingga enam, dipisah dengan |.'] },
      { group: 'webhook', member: 'header_key', key: 'webhook.header_key', kind: 'text', form: 'wbh__header_key', label: ['Authentication header name', 'Nama header autentikasi'], help: ['Empty: Api-Key.', 'Kosong: Api-Key.'] },
      { group: 'webhook', member: 'header_value', key: 'webhook.header_value', kind: 'secret', form: 'wbh__header_value', label: ['Authentication header value', 'Nilai header autentikasi'], help: ['Never empty on the wire: without a value each post carries a new random one.', 'Tidak pernah kosong: tanpa nilai tiap kiriman membawa nilai acak baru.'] },
      { group: 'webhook', member: 'send_receipt_hook', key: 'webhook.send_receipt_hook', kind: 'bool', v2: 'webhook_send_receipt_hook', label: ['Post delivered and read receipts of sent messages', 'Kirim tanda terkirim dan dibaca dari pesan keluar'], help: ['The sent message\'s outbox payload again, with event, delivered_at and read_at.', 'Payload outbox pesan terkirim sekali lagi, dengan event, delivered_at dan read_at.'] },
      { group: 'webhook', member: 'durable', key: 'webhook.durable', kind: 'bool', form: 'wbh__durable', label: ['Durable mode: store, retry and sign every post', 'Mode tahan: simpan, ulangi dan tandatangani tiap kiriman'], help: ['Posts survive restarts and are retried for 24 hours on errors; receivers can verify the signature with the signing secret below.', 'Kiriman bertahan saat restart dan diulang selama 24 jam bila gagal; penerima dapat memeriksa tanda tangan dengan kunci penandatanganan di bawah.'] },
    ],
  },
  {
    id: 'telegram',
    title: ['Telegram notices', 'Notifikasi Telegram'],
    intro: ['The gateway tells the operator\'s Telegram chat when it starts and when the account goes offline.', 'Gateway memberi tahu chat Telegram operator saat mulai dan saat akun offline.'],
    settings: [
      { group: 'application', member: 'telegramlog_enabled', key: 'telegramlog.enabled', kind: 'bool', form: 'app__telegramlog_enabled', label: ['Send notices', 'Kirim notifikasi'] },
      { group: 'application', member: 'telegramlog_token', key: 'telegramlog.bot_token', kind: 'secret', form: 'app__telegramlog_token', label: ['Bot token', 'Token bot'] },
      { group: 'application', member: 'telegramlog_user_id', key: 'telegramlog.user_id', kind: 'text', form: 'app__telegramlog_user_id', label: ['Chat ID', 'ID chat'] },
      { group: 'application', member: 'telegramlog_message_template', key: 'telegramlog.message_template', kind: 'text', form: 'app__telegramlog_message_template', label: ['Message template', 'Templat pesan'] },
    ],
  },
  {
    id: 'server',
    title: ['Server', 'Server'],
    restart: true,
    settings: [
      { group: 'server', member: 'port', key: 'server.port', kind: 'number', min: 1, form: 'srv__port', label: ['HTTP port', 'Port HTTP'] },
      { group: 'server', member: 'base_url', key: 'server.base_url', kind: 'text', form: 'srv__base_url', label: ['Public address', 'Alamat publik'], help: ['How people and links reach this gateway.', 'Cara orang dan tautan menjangkau gateway ini.'] },
      { group: 'server', member: 'socket_server_url', key: 'server.socket_server_url', kind: 'text', form: 'srv__socket_server_url', label: ['Live-update address', 'Alamat pembaruan langsung'] },
      { group: 'server', member: 'cors_origin', key: 'server.cors_origin', kind: 'text', form: 'srv__cors_origin', label: ['Allowed browser origins', 'Origin browser yang diizinkan'], help: ['Comma-separated; * allows every origin.', 'Dipisah koma; * mengizinkan semua origin.'] },
      { group: 'server', member: 'attachment_size', key: 'server.attachment_size', kind: 'number', min: 1, form: 'srv__attachment_size', unit: ['KiB', 'KiB'], label: ['Largest upload and request body', 'Unggahan dan isi permintaan terbesar'], help: ['5096 KiB is about 5 MB.', '5096 KiB kira-kira 5 MB.'] },
      { group: 'server', member: 'ip_whitelist', key: 'server.ip_whitelist', kind: 'text', form: 'srv__ip_whitelist', label: ['API allowed only from', 'API hanya dari'], help: ['Addresses, comma-separated; empty: from anywhere.', 'Alamat, dipisah koma; kosong: dari mana saja.'] },
      { group: 'server', member: 'ip_blacklist', key: 'server.ip_blacklist', kind: 'text', form: 'srv__ip_blacklist', label: ['API refused from', 'API ditolak dari'], help: ['Addresses, comma-separated.', 'Alamat, dipisah koma.'] },
      { group: 'server', member: 'assets_url', key: 'server.assets_url', kind: 'text', form: 'srv__assets_url', label: ['Dashboard files address', 'Alamat berkas dasbor'], help: ['/ serves them from this gateway.', '/ menyajikannya dari gateway ini.'] },
      { group: 'server', member: 'assets_dir', key: 'server.assets_dir', kind: 'text', readonly: true, form: 'srv__assets_dir', label: ['Dashboard files folder', 'Folder berkas dasbor'] },
    ],
  },
  {
    id: 'adapters',
    title: ['Vendor-compatible send APIs', 'API kirim kompatibel vendor'],
    intro: ['Accept send requests in the format of these hosted services, so existing integrations keep working.', 'Terima permintaan kirim dalam format layanan ini, supaya integrasi yang ada tetap jalan.'],
    restart: true,
    settings: [
      { group: 'server', member: 'adapter_woowa', key: 'api_adapter.woowa', kind: 'bool', form: 'srv__adapter_woowa', label: ['Woowa', 'Woowa'] },
      { group: 'server', member: 'adapter_wablas', key: 'api_adapter.wablas', kind: 'bool', form: 'srv__adapter_wablas', label: ['Wablas', 'Wablas'] },
      { group: 'server', member: 'adapter_starsender', key: 'api_adapter.starsender', kind: 'bool', form: 'srv__adapter_starsender', label: ['StarSender', 'StarSender'] },
      { group: 'server', member: 'adapter_wanotifid', key: 'api_adapter.wanotifid', kind: 'bool', form: 'srv__adapter_wanotifid', label: ['WA Notif (wanotif.id)', 'WA Notif (wanotif.id)'] },
      { group: 'server', member: 'adapter_woonotifcom', key: 'api_adapter.woonotifcom', kind: 'bool', form: 'srv__adapter_woonotifcom', label: ['WooNotif (woonotif.com)', 'WooNotif (woonotif.com)'] },
    ],
  },
  {
    id: 'dev',
    title: ['Developer', 'Pengembang'],
    settings: [
      { group: 'dev', member: 'enabled', key: 'dev_mode.enabled', kind: 'bool', form: 'dev__enabled', label: ['Developer mode', 'Mode pengembang'] },
      { group: 'dev', member: 'enable_interactive_dev', key: 'dev_mode.enable_interactive_dev_message', kind: 'bool', form: 'dev__enable_interactive_dev', label: ['Interactive test messages', 'Pesan uji interaktif'] },
    ],
  },
];

export type Values = Record<string, Record<string, unknown>>;

// A secret in the read-out: today its text, or (masked) true/false or {set: bool}; an empty text is unset.
export function secretIsSet(value: unknown): boolean {
  if (typeof value === 'boolean') return value;
  if (value && typeof value === 'object' && 'set' in (value as object)) return Boolean((value as { set: unknown }).set);
  return typeof value === 'string' && value !== '';
}

// The value a form member carries: what the operator typed for this group, the stored value otherwise. A
// secret left empty keeps what is stored: its text when the read-out shows it, else "" (the server keeps a
// masked secret it is sent empty).
function memberValue(def: SettingDef, stored: unknown, edited: Record<string, unknown> | undefined): unknown {
  const typed = edited?.[`${def.group}.${def.member}`];
  if (def.kind === 'secret') {
    if (typeof typed === 'string' && typed !== '') return typed;
    return typeof stored === 'string' ? stored : '';
  }
  const value = typed !== undefined ? typed : stored;
  if (def.kind === 'bool') return value === true;
  if (def.kind === 'number') return Number(value) || 0;
  return value === undefined || value === null ? '' : String(value);
}

// The whole form of POST /api/setting with `edited` (this group's inputs) over the stored values.
export function formBody(stored: Values, edited: Record<string, unknown>): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const group of groups)
    for (const def of group.settings) {
      if (!def.form) continue;
      let value = memberValue(def, stored[def.group]?.[def.member], edited);
      if (def.group === 'dev') value = value ? '1' : '0'; // the developer switches are taken as text
      body[def.form] = value;
    }
  return body;
}

// The v2 members of one group, only those the operator changed.
export function v2Body(group: GroupDef, stored: Values, edited: Record<string, unknown>): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const def of group.settings) {
    if (!def.v2) continue;
    const name = `${def.group}.${def.member}`;
    if (!(name in edited)) continue;
    const value = memberValue(def, stored[def.group]?.[def.member], edited);
    if (value !== stored[def.group]?.[def.member]) body[def.v2] = value;
  }
  return body;
}
