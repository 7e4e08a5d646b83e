// The app's API-key entries in the system keyring, read as secret-tool sees them.
import { execFile } from 'node:child_process';

export const KEY_SCHEMA = 'io.morrowlane.kestalquob.ApiKey';

/** The keyring entry of a service, or null when there is none. */
export function keyringEntry(service) {
  return new Promise((resolve, reject) => {
    execFile('secret-tool', ['lookup', 'xdg:schema', KEY_SCHEMA, 'service', service], (error, stdout) => {
      if (!error) return resolve(stdout);
      if (error.code === 1) return resolve(null); // no such entry
      reject(error);
    });
  });
}
