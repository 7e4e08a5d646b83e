// The set-up in scripts/lib.sh as a fresh machine meets it: which Node.js the scripts end up with
// when the machine has an old one or none (the pinned one is fetched, checked and put first on
// PATH; a second run does nothing), and a build folder copied from another checkout.
// Each case runs lib.sh from a throwaway project folder with a PATH made for it; apt-get, sudo and
// cmake are stand-ins there, so nothing on the machine changes. The packages come from the npm
// registry through npm's cache (npm_config_cache), so a second run downloads nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const lib = readFileSync(join(root, 'scripts/lib.sh'), 'utf8');
const pinnedVersion = lib.match(/^NODE_VERSION="([^"]+)"/m)[1];
const pinnedNpm = lib.match(/^NODE_NPM_PACKAGE="npm@([^"]+)"/m)[1];
const arch = { x64: 'x64', arm64: 'arm64' }[process.arch];

let tmp;
let tools; // every command of /usr/bin and /bin but Node.js and npm, beside stand-in apt-get, sudo
let old; // Node.js 18 with npm 9, as Debian 12's nodejs and npm packages bring them

function script(path, text) {
  writeFileSync(path, `#!/bin/sh\n${text}\n`);
  chmodSync(path, 0o755);
}

// A throwaway project folder holding a copy of lib.sh.
function project(name) {
  const dir = join(tmp, name);
  mkdirSync(join(dir, 'scripts'), { recursive: true });
  copyFileSync(join(root, 'scripts/lib.sh'), join(dir, 'scripts/lib.sh'));
  return dir;
}

// Runs `source lib.sh; <body>` in a project with PATH set to the given folders.
function inProject(dir, path, body) {
  const r = spawnSync('/bin/bash', ['-c', `source "${dir}/scripts/lib.sh"\n${body}`], {
    env: { ...process.env, PATH: path.join(':'), APT_LOG: join(dir, 'apt.log') },
    encoding: 'utf8',
    timeout: 240_000,
  });
  const apt = existsSync(join(dir, 'apt.log')) ? readFileSync(join(dir, 'apt.log'), 'utf8') : '';
  return { status: r.status, stdout: r.stdout, stderr: r.stderr, apt };
}

const report = 'ensure_node; echo "node=$(command -v node) $(node --version)"; echo "npm=$(command -v npm) $(npm --version)"';

function npmPack(pinned, dest) {
  const out = execFileSync('npm', ['pack', pinned, '--pack-destination', dest, '--silent'], {
    encoding: 'utf8',
  });
  return join(dest, out.trim().split('\n').pop());
}

before(() => {
  tmp = mkdtempSync(join(tmpdir(), 'kq-setup-'));
  tools = join(tmp, 'tools');
  mkdirSync(tools);
  const skip = new Set(['node', 'nodejs', 'npm', 'npx', 'corepack', 'apt-get', 'sudo', 'cmake']);
  for (const from of ['/usr/bin', '/bin']) {
    for (const name of readdirSync(from)) {
      if (!skip.has(name) && !existsSync(join(tools, name))) symlinkSync(join(from, name), join(tools, name));
    }
  }
  // apt-get only notes what it was asked; "installing" nodejs and npm links Node.js 18 into the
  // project's folder $DEBIAN_BIN when the case gives one.
  script(join(tools, 'apt-get'), [
    'echo "$*" >> "$APT_LOG"',
    'case "$*" in *install*nodejs*) [ -n "$DEBIAN_BIN" ] || exit 100',
    '  ln -sf "$OLD_NODE/bin/node" "$DEBIAN_BIN/node"; ln -sf "$OLD_NODE/bin/npm" "$DEBIAN_BIN/npm" ;; esac',
  ].join('\n'));
  script(join(tools, 'sudo'), 'exec "$@"');

  if (!arch) return;
  old = join(tmp, 'old');
  const dl = join(tmp, 'dl');
  mkdirSync(join(old, 'bin'), { recursive: true });
  mkdirSync(join(old, 'lib/node_modules/npm'), { recursive: true });
  mkdirSync(dl);
  const node18 = npmPack(`node-linux-${arch}@18.20.4`, dl);
  const npm9 = npmPack('npm@9.2.0', dl);
  execFileSync('tar', ['xzf', node18, '-C', old, '--strip-components=1', 'package/bin/node']);
  execFileSync('tar', ['xzf', npm9, '-C', join(old, 'lib/node_modules/npm'), '--strip-components=1']);
  symlinkSync('../lib/node_modules/npm/bin/npm-cli.js', join(old, 'bin/npm'));
  process.env.OLD_NODE = old;
});

after(() => {
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

test('without a recent Node.js the pinned one is fetched, checked and used; a second run does nothing', { skip: !arch && 'no pinned Node.js for this architecture' }, async (t) => {
  const pinned = (dir) => join(dir, '.cache/node/bin');
  const expectPinned = (dir, r) => {
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, new RegExp(`^node=${pinned(dir)}/node v${pinnedVersion.replaceAll('.', '\\.')}$`, 'm'));
    assert.match(r.stdout, new RegExp(`^npm=${pinned(dir)}/npm ${pinnedNpm.replaceAll('.', '\\.')}$`, 'm'));
  };

  await t.test('an old Node.js (18, with npm 9) on PATH', () => {
    const dir = project('old');
    const r = inProject(dir, [join(old, 'bin'), tools], report);
    expectPinned(dir, r);
    assert.equal(r.apt, '', 'apt-get is not needed when npm is there');
    assert.ok(existsSync(join(dir, '.cache/node/.kq-stamp')));

    // The second run finds it in place: no Node.js or npm of the machine is looked at, nothing is
    // fetched, nothing installed.
    const again = inProject(dir, [tools], report);
    expectPinned(dir, again);
    assert.doesNotMatch(again.stderr, /fetching|installing/);
    assert.equal(again.apt, '');
    // Every script that sources lib.sh has it first on PATH, even one that calls nothing.
    const sourced = inProject(dir, [join(old, 'bin'), tools], 'command -v node');
    assert.equal(sourced.stdout.trim(), join(pinned(dir), 'node'));
  });

  await t.test('no Node.js at all: Debian\'s nodejs and npm are installed first', () => {
    const dir = project('none');
    const debian = join(dir, 'debian-bin');
    mkdirSync(debian);
    process.env.DEBIAN_BIN = debian;
    try {
      const r = inProject(dir, [debian, tools], report);
      expectPinned(dir, r);
      assert.match(r.apt, /^install .*\bnodejs npm$/m);
    } finally {
      delete process.env.DEBIAN_BIN;
    }
  });

  await t.test('a download that does not match the pinned SHA-256 is refused, nothing unpacked', () => {
    const dir = project('tampered');
    const bad = join(dir, 'bad-bin');
    mkdirSync(bad);
    // An npm that hands over the package with one byte more than the registry's.
    script(join(bad, 'npm'), [
      `"${join(old, 'bin/npm')}" "$@" | tee "${join(dir, 'packed')}"`,
      `case "$1 $2" in "pack node-linux"*) printf x >> "$(tail -1 "${join(dir, 'packed')}")" ;; esac`,
    ].join('\n'));
    const r = inProject(dir, [bad, join(old, 'bin'), tools], report);
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, new RegExp(`node-linux-${arch}@${pinnedVersion.replaceAll('.', '\\.')} 校验失败：SHA-256 是 [0-9a-f]{64}，应为 [0-9a-f]{64}`));
    assert.equal(existsSync(join(dir, '.cache/node')), false);
    assert.deepEqual(readdirSync(join(dir, '.cache')).filter((n) => n.startsWith('node')), []);
  });
});

test('a recent Node.js of the machine is used as it is', () => {
  const dir = project('recent');
  const own = join(tmp, 'recent-bin');
  mkdirSync(own, { recursive: true });
  symlinkSync(process.execPath, join(own, 'node'));
  const npm = execFileSync('/bin/sh', ['-c', 'command -v npm'], { encoding: 'utf8' }).trim();
  symlinkSync(npm, join(own, 'npm'));
  const r = inProject(dir, [own, tools], report);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, new RegExp(`^node=${own}/node v${process.versions.node.replaceAll('.', '\\.')}$`, 'm'));
  assert.equal(existsSync(join(dir, '.cache/node')), false);
  assert.equal(r.apt, '');
});

test('a build folder is configured afresh when its CMake cache belongs to another checkout', async (t) => {
  const dir = project('cmake');
  const bin = join(dir, 'cmake-bin');
  mkdirSync(bin);
  // cmake notes its arguments and leaves a build.ninja where it was asked to configure.
  script(join(bin, 'cmake'), [
    `echo "$*" >> "${join(dir, 'cmake.log')}"`,
    'while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2" && touch "$2/build.ninja"; shift; done',
  ].join('\n'));
  const build = join(dir, 'build/native');
  const cases = [
    { name: 'cache of another checkout', home: '/elsewhere/native', cacheDir: '/elsewhere/build/native', fresh: true },
    { name: 'cache of another build folder of this checkout', home: join(dir, 'native'), cacheDir: '/elsewhere/build/native', fresh: true },
    { name: 'its own cache', home: join(dir, 'native'), cacheDir: build, fresh: false },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      rmSync(build, { recursive: true, force: true });
      rmSync(join(dir, 'cmake.log'), { force: true });
      mkdirSync(build, { recursive: true });
      writeFileSync(join(build, 'CMakeCache.txt'),
        `CMAKE_CACHEFILE_DIR:INTERNAL=${c.cacheDir}\nCMAKE_HOME_DIRECTORY:INTERNAL=${c.home}\n`);
      writeFileSync(join(build, 'build.ninja'), '');
      writeFileSync(join(build, 'object.o'), '');
      const r = inProject(dir, [bin, tools], `configure_native "${build}" -DKQ_SANITIZE=ON`);
      assert.equal(r.status, 0, r.stderr);
      const log = existsSync(join(dir, 'cmake.log')) ? readFileSync(join(dir, 'cmake.log'), 'utf8') : '';
      assert.equal(existsSync(join(build, 'object.o')), !c.fresh, 'old build files');
      if (c.fresh) {
        assert.equal(log.trim(), `-S ${join(dir, 'native')} -B ${build} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_SANITIZE=ON`);
        assert.ok(existsSync(join(build, 'build.ninja')));
      } else {
        assert.equal(log, '');
      }
    });
  }
});
