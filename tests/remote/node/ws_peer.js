// Talks to the remote server through the npm "ws" client: the handshake with the
// headers this server requires, the phrase as a raw text frame (the dialect's text
// frames carry a key without the mask bit, which no standard client writes), then
// unmasked binary frames through the library, and the server's frames parsed by it.
//   node ws_peer.js PORT
'use strict';
const WebSocket = require('ws');

const port = process.argv[2];
const ws = new WebSocket(`ws://127.0.0.1:${port}/`, ['chat'], {
  perMessageDeflate: false,
  finishRequest: (req) => {
    req.setHeader('Connection', 'keep-alive, Upgrade');
    req.end();
  },
});

const timer = setTimeout(() => {
  console.error('timeout');
  process.exit(2);
}, 20000);

ws.on('open', () => {
  console.log(`open protocol=${ws.protocol}`);
  const phrase = Buffer.from('quenderolima');
  const key = Buffer.from([0x5a, 0x01, 0xc3, 0x7e]);
  const frame = Buffer.alloc(6 + phrase.length);
  frame[0] = 0x81;
  frame[1] = phrase.length;
  key.copy(frame, 2);
  for (let i = 0; i < phrase.length; i++) frame[6 + i] = phrase[i] ^ key[i % 4];
  ws._socket.write(frame);
  ws.send(Buffer.from('STTARQFD25'), { binary: true, mask: false });
  ws.send(Buffer.from('CAFA;'), { binary: true, mask: false });
});

let status = 0;
let spectrum = 0;
ws.on('message', (data, isBinary) => {
  const code = data.subarray(0, 2).toString();
  if (!isBinary) return;
  if (code === 'ST') {
    status++;
    console.log(`ST ${data.length - 2} ${data.subarray(2).toString()}`);
  } else if (code === 'SP') {
    spectrum++;
    console.log(`SP total=${data.readUInt32BE(2)} offset=${data.readUInt32BE(6)} bytes=${data.length - 10}`);
  }
  if (status >= 3 && spectrum >= 2) {
    clearTimeout(timer);
    ws.terminate();
    process.exit(0);
  }
});

ws.on('error', (e) => {
  console.error(`error: ${e.message}`);
  process.exit(1);
});
