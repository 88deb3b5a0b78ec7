'use strict';
// WebTransportSendGroup (W3C WebTransport, "Interface WebTransportSendGroup"): a group of send
// streams and datagram writables that share one send-order number space. The native layer has a
// single priority space per connection, so a group only groups: every stream's sendOrder is one
// priority in that space, whatever its group (see README, differences).
const { domException } = require('./error');
const { kCreate, kCore } = require('./internal');

// The send streams grouped under each group (a stream leaves when it joins another group).
const members = new WeakMap();

class WebTransportSendGroup {
  constructor(token, core) {
    if (token !== kCreate) throw new TypeError('Illegal constructor');
    this[kCore] = core;
    members.set(this, new Set());
  }

  // The sum of the statistics of the send streams grouped under this group.
  async getStats() {
    const all = await Promise.all([...members.get(this)].map((stream) => stream.getStats()));
    const sum = (name) => (all.some((s) => s[name] === undefined) ? undefined : all.reduce((n, s) => n + s[name], 0));
    const stats = { bytesWritten: sum('bytesWritten') };
    for (const name of ['bytesSent', 'bytesAcknowledged']) {
      const value = sum(name);
      if (value !== undefined) stats[name] = value;
    }
    return stats;
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportSendGroup';
  }
}

const isSendGroup = (value) => value instanceof WebTransportSendGroup;

// The group a `sendGroup` setter of an object of `core`'s session takes for `value`: null, or a
// group of that session (the setters' steps in W3C WebTransport); throws otherwise.
function settableSendGroup(value, core) {
  const group = value ?? null;
  if (group !== null && !isSendGroup(group)) throw new TypeError("The value is not of type 'WebTransportSendGroup'.");
  if (group !== null && group[kCore] !== core) {
    throw domException('InvalidStateError', 'The send group belongs to another WebTransport.');
  }
  return group;
}

// Moves `stream` from the group `from` to the group `to` (either may be null, the null group).
function regroup(stream, from, to) {
  if (from) members.get(from).delete(stream);
  if (to) members.get(to).add(stream);
}

module.exports = { WebTransportSendGroup, isSendGroup, settableSendGroup, regroup };
