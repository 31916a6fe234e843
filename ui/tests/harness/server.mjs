// Serves the page's files from ui/ over http on 127.0.0.1 the way the shell serves them: the same
// content types and the same content security policy, with the hashes of the served app.js and
// review.js taken when the server starts. Nothing outside ui/ is served, nor ui/tests/, hidden
// files or symbolic links.
import {createHash} from 'node:crypto';
import {readFileSync, realpathSync} from 'node:fs';
import {lstat, readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const UI_DIR = realpathSync(fileURLToPath(new URL('../../', import.meta.url)));

const MIME_TYPES = new Map([
  ['.html', 'text/html; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.json', 'application/json; charset=utf-8'],
  ['.png', 'image/png'],
  ['.svg', 'image/svg+xml'],
]);
const DEFAULT_MIME = 'application/octet-stream';

// The page's script files, in the order the shell lists their hashes.
const SCRIPT_FILES = ['app.js', 'review.js'];
const POLICY_WITHOUT_SCRIPTS = "default-src 'self'; img-src 'self' data: blob:; " +
    "style-src 'self' 'unsafe-inline'; script-src 'self'";

export function scriptHash(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

export function contentSecurityPolicy(uiDir = UI_DIR) {
  const hashes = SCRIPT_FILES.map((name) => scriptHash(readFileSync(path.join(uiDir, name))));
  return [POLICY_WITHOUT_SCRIPTS, ...hashes].join(' ');
}

// The file a request path names, or null. Every segment is decoded and checked on its own, so
// neither "..", an encoded slash nor a hidden name gets through.
function fileFor(uiDir, urlPath) {
  const pathname = urlPath.split(/[?#]/, 1)[0];
  if (!pathname.startsWith('/')) return null;
  const segments = pathname.slice(1).split('/');
  if (segments.length === 1 && segments[0] === '') segments[0] = 'index.html';
  const decoded = [];
  for (const segment of segments) {
    let name;
    try {
      name = decodeURIComponent(segment);
    } catch {
      return null;
    }
    if (name === '' || name.startsWith('.') || /[\/\\\0]/.test(name)) return null;
    decoded.push(name);
  }
  if (decoded[0] === 'tests') return null;
  const file = path.join(uiDir, ...decoded);
  return file.startsWith(uiDir + path.sep) ? file : null;
}

// Regular files only, reached without passing through a symbolic link.
async function readServable(uiDir, file) {
  let current = file;
  while (current !== uiDir) {
    const stat = await lstat(current).catch(() => null);
    if (!stat || stat.isSymbolicLink()) return null;
    if (current === file && !stat.isFile()) return null;
    current = path.dirname(current);
  }
  return readFile(file).catch(() => null);
}

let running = null;

// Starts the server (once; a second call answers the running one) and returns
// {url, origin, port, csp}; url ends with "/".
export async function start({uiDir = UI_DIR} = {}) {
  if (running) return running.info;
  const csp = contentSecurityPolicy(uiDir);
  const server = createServer(async (request, response) => {
    const headers = {'Content-Security-Policy': csp, 'Cache-Control': 'no-store'};
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, {...headers, 'Allow': 'GET, HEAD'}).end();
      return;
    }
    const file = fileFor(uiDir, request.url);
    const bytes = file && await readServable(uiDir, file);
    if (!bytes) {
      response.writeHead(404, {...headers, 'Content-Type': 'text/plain; charset=utf-8'});
      response.end(request.method === 'HEAD' ? undefined : 'Not found');
      return;
    }
    const mime = MIME_TYPES.get(path.extname(file).toLowerCase()) || DEFAULT_MIME;
    response.writeHead(200, {...headers, 'Content-Type': mime, 'Content-Length': bytes.length});
    response.end(request.method === 'HEAD' ? undefined : bytes);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const {port} = server.address();
  const origin = `http://127.0.0.1:${port}`;
  running = {server, info: {url: `${origin}/`, origin, port, csp}};
  return running.info;
}

export async function stop() {
  if (!running) return;
  const {server} = running;
  running = null;
  server.closeAllConnections();
  await new Promise((resolve) => server.close(() => resolve()));
}
