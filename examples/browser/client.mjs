// The browser example's page, in Node: the same echo.mjs, given this package's WebTransport.
//
//   node examples/browser/client.mjs [CONFIG_URL]
//
// CONFIG_URL is the page server's config.json (default http://127.0.0.1:8080/config.json, what
// `node examples/browser/server.js` serves); it names the WebTransport URL and the certificate's
// hash. The client sends "hello, server" as the page's button does, waits for the datagram's echo
// and closes, as the page's other button does.
// From another project: import { WebTransport } from 'webtransport-native'.
import { WebTransport } from '../../index.mjs';
import { open, send, close } from './echo.mjs';

const configUrl = process.argv[2] ?? 'http://127.0.0.1:8080/config.json';
const { url, hash } = await (await fetch(configUrl)).json();
let datagramBack;
const echoed = new Promise((resolve) => { datagramBack = resolve; });
const log = (line) => {
  console.log(line);
  if (line.startsWith('datagram back: ')) datagramBack();
};
const transport = await open(WebTransport, url, hash, log);
await send(transport, 'hello, server', log);
await echoed; // a lost datagram leaves this waiting: Ctrl-C
close(transport);
await transport.closed;
