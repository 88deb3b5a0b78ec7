'use strict';
// index.d.ts against a script that uses the W3C API and the server (w3c_types.ts), compiled by the
// typescript devDependency with --strict.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');

function findTsc() {
  try {
    return require.resolve('typescript/bin/tsc', { paths: [ROOT] });
  } catch {
    return null;
  }
}

test('index.d.ts types a W3C script under tsc --strict', { skip: findTsc() ? false : 'typescript is not installed (npm install)' }, () => {
  const args = [findTsc(), '--strict', '--noEmit', '--target', 'es2022', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--types', 'node', path.join(__dirname, 'w3c_types.ts')];
  let output = '';
  try {
    execFileSync(process.execPath, args, { cwd: ROOT, encoding: 'utf8', stdio: 'pipe' });
  } catch (error) {
    output = `${error.stdout}${error.stderr}`;
  }
  assert.equal(output, '');
});
