// A voice note recorded in the browser (MediaRecorder on the microphone). Browsers record Opus in Ogg
// (Firefox) or WebM (Chromium); the gateway sends voice notes as Ogg/Opus and converts the rest.
// Microphones are only offered on a secure page (HTTPS or this machine), so elsewhere upload a file.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../shared/i18n';

const maxSeconds = 600; // a recording stops by itself after ten minutes
const preferred = ['audio/ogg;codecs=opus', 'audio/webm;codecs=opus', 'audio/webm'];

export function canRecord(): boolean {
  return typeof MediaRecorder !== 'undefined' && !!navigator.mediaDevices?.getUserMedia;
}

export function VoiceRecorder(props: { onRecorded: (file: File) => void; disabled?: boolean }) {
  const [recording, setRecording] = useState(false);
  const [seconds, setSeconds] = useState(0);
  const [error, setError] = useState('');
  const recorder = useRef<MediaRecorder | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const stop = () => {
    clearInterval(timer.current);
    if (recorder.current?.state === 'recording') recorder.current.stop();
  };
  useEffect(() => stop, []);
  if (!canRecord()) return <small class="muted">{t('rec.unavailable')}</small>;
  const start = async () => {
    setError('');
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (e) {
      setError(t('rec.denied', { why: (e as Error).message }));
      return;
    }
    const mimeType = preferred.find((type) => MediaRecorder.isTypeSupported(type));
    const r = new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
    const chunks: Blob[] = [];
    r.ondataavailable = (e) => e.data.size > 0 && chunks.push(e.data);
    r.onstop = () => {
      stream.getTracks().forEach((track) => track.stop());
      setRecording(false);
      const type = r.mimeType || mimeType || 'audio/webm';
      const blob = new Blob(chunks, { type });
      if (blob.size > 0) props.onRecorded(new File([blob], `voice-note.${type.includes('ogg') ? 'ogg' : 'webm'}`, { type }));
    };
    recorder.current = r;
    r.start(1000);
    setSeconds(0);
    setRecording(true);
    const began = Date.now();
    timer.current = window.setInterval(() => {
      const elapsed = Math.floor((Date.now() - began) / 1000);
      setSeconds(elapsed);
      if (elapsed >= maxSeconds) stop();
    }, 250);
  };
  return (
    <div class="row recorder" data-test="recorder">
      {recording ? (
        <button type="button" class="danger" onClick={stop} data-test="record-stop">
          ■ {t('rec.stop')} ({Math.floor(seconds / 60)}:{String(seconds % 60).padStart(2, '0')})
        </button>
      ) : (
        <button type="button" class="secondary" onClick={start} disabled={props.disabled} data-test="record">
          ● {t('rec.start')}
        </button>
      )}
      {error && <small class="error">{error}</small>}
    </div>
  );
}
