// Scripted WebSocket clients for the bridge tests, for what a browser cannot do:
// pings, oversize and fragmented frames, unmasked and raw frames, several clients.
//
//   node ws-scenarios.mjs <scenario> <port>
//
// Speaks one JSON object per line on stdout. {"event":"checkpoint","name":...}
// waits for any line on stdin, so that the test can look at the plug-in side;
// the last line is {"event":"result","ok":...}.

import readline from 'node:readline';
import WebSocket from 'ws';

const [scenario, port] = process.argv.slice(2);
const base = `ws://127.0.0.1:${port}`;
const acceptedOrigin = 'http://localhost:5173';

const emit = (object) => process.stdout.write(JSON.stringify(object) + '\n');

const stdinLines = [];
let stdinWaiter = null;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
    stdinLines.push(line);
    stdinWaiter?.();
});

class Failure extends Error {}

const check = (condition, message) => {
    if (!condition)
        throw new Failure(message);
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(condition, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    while (!condition()) {
        check(Date.now() < deadline, `timed out waiting for ${what}`);
        await sleep(5);
    }
}

async function checkpoint(name) {
    emit({ event: 'checkpoint', name });
    await new Promise((resolve) => {
        stdinWaiter = resolve;
        if (stdinLines.length > 0)
            resolve();
    });
    stdinLines.shift();
    stdinWaiter = null;
}

// A client that keeps everything it receives, in order.
function connect(path = '/', options = { origin: acceptedOrigin }) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(base + path, options);
        const client = { ws, texts: [], binaries: [], pongs: [], closeCode: null, wasClean: null, textsRead: 0 };
        ws.on('message', (data, isBinary) => (isBinary ? client.binaries : client.texts).push(isBinary ? data : data.toString()));
        ws.on('pong', (data) => client.pongs.push(data));
        ws.addEventListener('close', (event) => {
            client.wasClean = event.wasClean;
            client.closeCode = event.code;
        });
        ws.on('error', () => {});
        ws.once('open', () => resolve(client));
        ws.once('unexpected-response', (request, response) => {
            request.destroy();
            reject(Object.assign(new Error('refused'), { status: response.statusCode }));
        });
        ws.once('error', reject);
    });
}

async function nextText(client, timeoutMs = 2000) {
    await waitFor(() => client.texts.length > client.textsRead, timeoutMs, 'a text message');
    return client.texts[client.textsRead++];
}

async function closed(client, timeoutMs = 2000) {
    await waitFor(() => client.closeCode !== null, timeoutMs, 'the connection to close');
    return client.closeCode;
}

// A close handshake that both sides completed, with the bridge's status code.
async function closedCleanly(client, expectedCode, what) {
    const code = await closed(client);
    check(code === expectedCode && client.wasClean === true,
          `${what}: expected a clean close with ${expectedCode}, got ${code} (wasClean ${client.wasClean})`);
    return code;
}

const send = (client, data, options = {}) =>
    new Promise((resolve, reject) => client.ws.send(data, options, (error) => (error ? reject(error) : resolve())));

// Writes bytes straight to the connection, past ws's own framing.
const writeRaw = (client, bytes) => new Promise((resolve) => client.ws._socket.write(Buffer.from(bytes), resolve));

function unmaskedFrame(firstByte, payload) {
    const body = Buffer.from(payload);
    check(body.length < 126, 'raw frames here stay short');
    return Buffer.concat([Buffer.from([firstByte, body.length]), body]);
}

const status = (sharing, song) => JSON.stringify({ type: 'status', sharing, song });

async function greeted(client) {
    const hello = JSON.parse(await nextText(client));
    const transport = JSON.parse(await nextText(client));
    check(hello.type === 'hello' && hello.app === 'quorvane-session' && hello.version === 1 && hello.channels === 2,
          `unexpected hello ${JSON.stringify(hello)}`);
    check(transport.type === 'transport', `expected a transport after the hello, got ${JSON.stringify(transport)}`);
    return { hello, transport };
}

const scenarios = {
    // Status reaches the plug-in; a close frame is answered with its code and ends the session.
    async statusAndClose() {
        const client = await connect();
        const { hello } = await greeted(client);
        check(!('busy' in hello), 'a first client must not be told busy');
        await send(client, status(true, 'Ballad für Zoë'));
        await checkpoint('shared');
        client.ws.close(4001, 'done');
        const code = await closedCleanly(client, 4001, 'closed by the page');
        return { hello: client.texts[0], closeCode: code };
    },

    // Every ping is answered at once with a pong of the same payload.
    async pings() {
        const client = await connect();
        await greeted(client);
        const payloads = [Buffer.from('abc'), Buffer.alloc(0), Buffer.alloc(125, 0x5a)];
        for (const payload of payloads) {
            const before = client.pongs.length;
            client.ws.ping(payload);
            await waitFor(() => client.pongs.length > before, 1000, 'a pong');
            check(client.pongs[before].equals(payload), `pong ${client.pongs[before].toString('hex')} for ping ${payload.toString('hex')}`);
        }
        await checkpoint('pinged');
        client.ws.terminate();
        return { pongs: client.pongs.length };
    },

    // 65536 bytes of payload are the most a client frame may carry.
    async oversize() {
        const client = await connect();
        await greeted(client);
        await send(client, Buffer.alloc(65536, 1), { binary: true });
        await send(client, status(true, 'Still here'));
        await checkpoint('largestAccepted');
        // Not awaited: the bridge may drop the connection before all of it is out.
        client.ws.send(Buffer.alloc(65537, 1), { binary: true }, () => {});
        // The bridge stops reading at the header, so the rest of the frame may meet
        // a closed connection: the code must arrive, a clean end cannot be promised.
        const code = await closed(client);
        check(code === 1009, `expected "message too big" (1009), got ${code}`);
        return { closeCode: code, wasClean: client.wasClean };
    },

    // Frames are handled one by one: fragments, unmasked frames, reserved bits.
    async frames() {
        const client = await connect();
        await greeted(client);
        await send(client, status(true, 'First fragment'), { fin: false });
        await send(client, ' and a continuation that is dropped', { fin: true });
        await checkpoint('fragmented');
        await writeRaw(client, unmaskedFrame(0x81, status(false, 'Unmasked')));
        await checkpoint('unmasked');
        await writeRaw(client, Buffer.concat([
            unmaskedFrame(0x82, 'binary'),
            unmaskedFrame(0x8a, 'pong'),
            unmaskedFrame(0x83, 'reserved opcode'),
            unmaskedFrame(0xf1, status(true, 'Reserved bits')),
        ]));
        await checkpoint('reservedBits');
        client.ws.terminate();
        return {};
    },

    // One session at a time: a second page is refused, a takeover moves the session.
    async busyThenTakeover() {
        const first = await connect();
        await greeted(first);

        const second = await connect();
        const busyHello = JSON.parse(await nextText(second));
        check(busyHello.type === 'hello' && busyHello.busy === true, `expected a busy hello, got ${JSON.stringify(busyHello)}`);
        await closed(second);
        check(first.closeCode === null, 'the first client lost its session to a refused newcomer');
        await checkpoint('refused');

        const third = await connect('/?takeover=1');
        const { hello } = await greeted(third);
        check(!('busy' in hello), 'the client that took over was told busy');
        const code = await closedCleanly(first, 1000, 'the client taken over');
        check(first.texts.at(-1) === '{"type":"taken"}', `the first client's last message was ${first.texts.at(-1)}`);
        await checkpoint('takenOver');
        third.ws.terminate();
        return { busyHello: second.texts[0] };
    },

    // The plug-in is removed while a page is in session: "going away".
    async goingAway() {
        const client = await connect();
        await greeted(client);
        const checkpointDone = checkpoint('inSession');
        const code = await closedCleanly(client, 1001, 'the plug-in removed');
        await checkpointDone;
        return { closeCode: code };
    },

    // Origins outside the allow-list, or none, get no session.
    async origins() {
        const outcomes = {};
        for (const [name, options] of [['evil', { origin: 'https://evil.example' }], ['missing', {}],
                                       ['upperCase', { origin: 'HTTP://LOCALHOST:5173' }]]) {
            try {
                const client = await connect('/', options);
                client.ws.terminate();
                outcomes[name] = 'open';
            } catch (error) {
                outcomes[name] = error.status ?? error.message;
            }
        }
        for (const [name, value] of Object.entries(outcomes))
            check(value === 403, `origin case ${name}: ${value}`);
        await checkpoint('refused');

        const local = await connect('/', { origin: 'http://127.0.0.1:8080' });
        await greeted(local);
        await checkpoint('loopbackOrigin');
        local.ws.terminate();
        return { outcomes };
    },
};

const watchdog = setTimeout(() => {
    emit({ event: 'result', ok: false, error: 'the scenario ran out of time' });
    process.exit(2);
}, 30000);

try {
    check(scenario in scenarios, `no scenario ${scenario}`);
    const details = await scenarios[scenario]();
    emit({ event: 'result', ok: true, ...details });
} catch (error) {
    emit({ event: 'result', ok: false, error: String(error.message ?? error) });
}

clearTimeout(watchdog);
process.exit(0);
