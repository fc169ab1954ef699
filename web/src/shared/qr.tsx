// Draws a QR code from the pairing text as SVG (no image request leaves the page).
import { encode } from 'uqr';

export function QrCode(props: { text: string; size?: number }) {
  const { data, size } = encode(props.text, { ecc: 'L', border: 2 });
  let path = '';
  data.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) path += `M${x} ${y}h1v1h-1z`;
    }),
  );
  return (
    <svg
      class="qr"
      role="img"
      aria-label="QR code"
      data-qr={props.text}
      viewBox={`0 0 ${size} ${size}`}
      width={props.size ?? 264}
      height={props.size ?? 264}
      shape-rendering="crispEdges"
    >
      <rect width={size} height={size} fill="#fff" />
      <path d={path} fill="#000" />
    </svg>
  );
}
