// Registers a recording program as the desktop's default https handler in private XDG folders,
// so open_url goes through the real system path (g_app_info_launch_default_for_uri).
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function makeUrlRecorder() {
  const root = mkdtempSync(join(tmpdir(), 'kq-opener-'));
  const log = join(root, 'urls.txt');
  const envLog = join(root, 'environments.txt');
  const program = join(root, 'record-url');
  mkdirSync(join(root, 'data', 'applications'), { recursive: true });
  mkdirSync(join(root, 'config'), { recursive: true });
  writeFileSync(program, `#!/bin/sh\nenv >> '${envLog}'\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(program, 0o755);
  writeFileSync(
    join(root, 'data', 'applications', 'kq-url-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${program} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=kq-url-recorder.desktop\n',
  );
  return {
    env: { XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config') },
    /** The environments the handler was started with, one after another. */
    environments: () => (existsSync(envLog) ? readFileSync(envLog, 'utf8') : ''),
    urls: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    /** Waits until `url` was recorded (the handler runs as its own process). */
    async waitFor(url, timeoutMs = 5000) {
      const end = Date.now() + timeoutMs;
      while (Date.now() < end) {
        if (this.urls().includes(url)) return true;
        await new Promise((r) => setTimeout(r, 50));
      }
      return false;
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}
