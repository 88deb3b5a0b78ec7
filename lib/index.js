'use strict';
// The W3C WebTransport API over the native module, and the server in the same idiom.
const { WebTransport } = require('./web_transport');
const { WebTransportError } = require('./error');
const { WebTransportSendStream, WebTransportWriter } = require('./send_stream');
const { WebTransportReceiveStream } = require('./receive_stream');
const { WebTransportBidirectionalStream } = require('./bidirectional_stream');
const { WebTransportDatagramDuplexStream, WebTransportDatagramsWritable } = require('./datagrams');
const { WebTransportSendGroup } = require('./send_group');
const { WebTransportServer } = require('./server');
const { WebTransportSessionRequest } = require('./session_request');

module.exports = {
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
};
