// A real browser session with the bridge: headless Chromium loads a page from a
// loopback HTTP server; the page connects to the bridge, collects the greeting
// and a known number of audio samples, then reports its song as shared.
//
//   node browser-session.mjs <bridge port> <samples wanted> <song>
//
// Prints {"event":"result",...} with what the page saw; then waits for "close"
// on stdin, has the page close its WebSocket, prints {"event":"closed",...} and
// ends. Every step has its own time limit.

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const [bridgePort, samplesWanted, song] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const page = fs.readFileSync(path.join(here, 'session-page.html'));

const emit = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const stdin = readline.createInterface({ input: process.stdin });
const nextLine = () => new Promise((resolve) => stdin.once('line', resolve));

const server = http.createServer((request, response) => {
    const isPage = request.url.split('?')[0] === '/';
    response.writeHead(isPage ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(isPage ? page : '');
});

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-chromium-'));
let context = null;

async function finish(code) {
    await context?.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
    server.close();
    process.exit(code);
}

const watchdog = setTimeout(() => {
    emit({ event: 'result', ok: false, error: 'the browser session ran out of time' });
    finish(2);
}, 45000);

try {
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const pagePort = server.address().port;

    context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
    });

    const tab = await context.newPage();
    const query = new URLSearchParams({ port: bridgePort, samples: samplesWanted, song });
    await tab.goto(`http://localhost:${pagePort}/?${query}`);
    await tab.waitForFunction(() => window.sessionResult !== null || window.sessionError !== null, null, { timeout: 30000 });
    const result = await tab.evaluate(() => window.sessionResult ?? { error: window.sessionError });
    emit({ event: 'result', ok: !result.error, pageOrigin: `http://localhost:${pagePort}`, ...result });

    await nextLine();
    await tab.evaluate(() => window.closeSession());
    await tab.waitForFunction(() => window.closeCode !== null, null, { timeout: 5000 });
    emit({ event: 'closed', ...(await tab.evaluate(() => ({ code: window.closeCode, wasClean: window.closeWasClean }))) });
    clearTimeout(watchdog);
    await finish(0);
} catch (error) {
    emit({ event: 'result', ok: false, error: String(error.message ?? error) });
    clearTimeout(watchdog);
    await finish(1);
}
