// Builds the two browser entries into the folder the gateway serves at "/assets/":
//   <out>/front/index.{js,css}           the sign-in page: the login shell loads "<assets_url>assets/front/index.js"
//   <out>/dashboard-2.4.0/index.{js,css} the dashboard: "<assets_url>assets/dashboard-2.4.0/index.js"
// (the gateway mounts <out> = server.assets_dir at "/assets/").
// <out> is ZELVORA_ASSETS_OUT or ../resources/assets (the default of the setting server.assets_dir).
import { build } from 'vite';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.env.ZELVORA_ASSETS_OUT || path.join(here, '..', 'resources', 'assets'));
const entries = { front: 'src/front/main.tsx', 'dashboard-2.4.0': 'src/dashboard/main.tsx' };

for (const [name, entry] of Object.entries(entries)) {
  await build({
    root: here,
    logLevel: 'warn',
    configFile: false,
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    build: {
      outDir: path.join(out, name),
      emptyOutDir: true,
      target: 'es2020',
      cssCodeSplit: false,
      rollupOptions: {
        input: path.join(here, entry),
        output: {
          entryFileNames: 'index.js',
          chunkFileNames: 'chunk-[hash].js',
          assetFileNames: (info) => ((info.names || [info.name]).some((n) => n && n.endsWith('.css')) ? 'index.css' : '[name]-[hash][extname]'),
        },
      },
    },
  });
  console.log(`built ${path.join(out, name)}`);
}
