// The package as an ES module: the same objects as the CommonJS entry (index.js).
import { createRequire } from 'node:module';

const pkg = createRequire(import.meta.url)('./index.js');

export const {
  WebTransport,
  WebTransportError,
  WebTransportBidirectionalStream,
  WebTransportSendStream,
  WebTransportReceiveStream,
  WebTransportWriter,
  WebTransportDatagramDuplexStream,
  WebTransportDatagramsWritable,
  WebTransportSendGroup,
  WebTransportServer,
  WebTransportSessionRequest,
  NapiErrorSource,
  NapiClient,
  NapiServer,
  NapiRequest,
  NapiSession,
  NapiBiStream,
  NapiSendStream,
  NapiSendClosed,
  NapiRecvStream,
} = pkg;

export default pkg;
