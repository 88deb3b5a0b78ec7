'use strict';
// How a native session ended, as the W3C layer reports it: a close by the peer (or a clean end of
// the CONNECT stream) resolves `closed` with the close info; anything else is a failure, which
// rejects it (W3C WebTransport, "Session termination not initiated by the client").
//
// NapiSession.closed() resolves { closeCode, reason } and, in builds that have it, `how`
// ("local", "remote" or "failed"). Without `how` the ending is told from the reason: the session
// layer reports a failure as its error text, with code 0.
const FAILURE_TEXT = /^(connection error|webtransport error|send datagram error): /;
// The session layer's text for an end it recorded itself, which without a close by the script is
// the peer finishing the CONNECT stream with no capsule.
const LOCAL_END_TEXT = 'connection error: closed';

// { closeInfo } or { failure: message }.
function interpretEnd(info) {
  const { closeCode, reason } = info;
  switch (info.how) {
    case 'failed':
      return { failure: reason };
    case 'remote':
      return { closeInfo: { closeCode, reason } };
    case 'local':
      return { closeInfo: { closeCode, reason: reason === LOCAL_END_TEXT ? '' : reason } };
    default:
      break;
  }
  if (closeCode === 0 && reason === LOCAL_END_TEXT) return { closeInfo: { closeCode: 0, reason: '' } };
  if (closeCode === 0 && FAILURE_TEXT.test(reason)) return { failure: reason };
  return { closeInfo: { closeCode, reason } };
}

module.exports = { interpretEnd };
